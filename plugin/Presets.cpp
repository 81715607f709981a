#include "Presets.h"

namespace Presets
{
const std::vector<Preset>& getFactoryPresets()
{
    static const std::vector<Preset> presets {
        { "Transparent", { { "gain", 0.0f }, { "ceiling", -1.0f }, { "release", 120.0f } } },
        { "Streaming -1", { { "gain", 3.0f }, { "ceiling", -1.0f }, { "release", 100.0f } } },
        { "Loud Master", { { "gain", 8.0f }, { "ceiling", -0.3f }, { "release", 60.0f } } },
        { "Gentle Catch", { { "gain", 1.0f }, { "ceiling", -0.5f }, { "release", 200.0f } } },
        { "Brickwall", { { "gain", 12.0f }, { "ceiling", -0.1f }, { "release", 40.0f } } },
    };
    return presets;
}
} // namespace Presets

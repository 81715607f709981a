#include "Presets.h"

#include "Params.h"

namespace Presets
{
const std::vector<Preset>& getFactoryPresets()
{
    static const std::vector<Preset> presets {
        { "Transparent", { { Params::gainId, 0.0f }, { Params::ceilingId, -1.0f }, { Params::releaseId, 120.0f } } },
        { "Streaming -1", { { Params::gainId, 3.0f }, { Params::ceilingId, -1.0f }, { Params::releaseId, 100.0f } } },
        { "Loud Master", { { Params::gainId, 8.0f }, { Params::ceilingId, -0.3f }, { Params::releaseId, 60.0f } } },
        { "Gentle Catch", { { Params::gainId, 1.0f }, { Params::ceilingId, -0.5f }, { Params::releaseId, 200.0f } } },
        { "Brickwall", { { Params::gainId, 12.0f }, { Params::ceilingId, -0.1f }, { Params::releaseId, 40.0f } } },
    };
    return presets;
}
} // namespace Presets

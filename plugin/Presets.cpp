/*
 * Builds the factory presets from ParameterTable::factoryPrograms, one per program, each pairing
 * the program's name with its gain, ceiling and release values under their parameter identifiers.
 */
#include "Presets.h"

#include "Params.h"

namespace Presets
{
const std::vector<Preset>& getFactoryPresets()
{
    // Initialised only on the first call; the returned reference stays valid until program exit.
    static const std::vector<Preset> presets = []
    {
        std::vector<Preset> made;
        for (const auto& program : ParameterTable::factoryPrograms)
            made.push_back ({ program.name,
                              { { Params::gainId, program.gainDb },
                                { Params::ceilingId, program.ceilingDb },
                                { Params::releaseId, program.releaseMs } } });
        return made;
    }();
    return presets;
}
} // namespace Presets

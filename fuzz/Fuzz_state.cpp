// setStateInformation on arbitrary bytes, as a damaged or hostile project file hands them over.
// After the load: every parameter finite and in range; the saved state loads back into a new
// processor to the same values; and the processor still limits a signal.
#include "FuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzSupport::startFramework();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return 0;

    VornProcessor processor;
    processor.setStateInformation (data, static_cast<int> (size));
    FuzzSupport::checkParameters (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    VornProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    for (const char* id : { Params::gainId, Params::ceilingId, Params::releaseId, Params::bypassId })
        if (reloaded.apvts.getRawParameterValue (id)->load() != processor.apvts.getRawParameterValue (id)->load())
            FuzzSupport::fail (id, static_cast<double> (reloaded.apvts.getRawParameterValue (id)->load()));

    // A loud sine through whatever was loaded: past the lookahead and any bypass ramp, the
    // processed output sits within the ceiling (or equals the input while bypassed).
    constexpr double rate = 48000.0;
    constexpr int blockSize = 1024;
    processor.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const float ceiling = FuzzSupport::linearCeiling (processor);
    const bool bypassed = processor.apvts.getRawParameterValue (Params::bypassId)->load() > 0.5f;
    for (int block = 0; block < 2; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 1.5f * std::sin (0.05f * static_cast<float> (block * blockSize + i)));
        juce::AudioBuffer<float> input (buffer);
        processor.processBlock (buffer, midi);
        FuzzSupport::checkPublishedValues (processor);
        if (block == 0)
            continue;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const float y = buffer.getSample (ch, i);
                if (bypassed ? y != input.getSample (ch, i) : ! (std::abs (y) <= ceiling))
                    FuzzSupport::fail ("output after a state load", static_cast<double> (y));
            }
    }
    return 0;
}

#include "TruePeakLimiter.h"

#include "kernels/LimiterChunks.h"

#include <algorithm>
#include <cmath>
#include <limits>

void TruePeakLimiter::prepare (double newSampleRate, std::size_t newNumChannels, InstructionSet instructions, DelayLineStorage storage)
{
    sampleRate = newSampleRate;
    numChannels = std::clamp<std::size_t> (newNumChannels, 1, maxChannels);
    lookahead = LimiterMath::lookaheadForRate (sampleRate);
    attackStep = 1.0f / static_cast<float> (lookahead);

    gain = 1.0f;
    inputGain = 1.0f;
    inputGainTarget = 1.0f;
    glideAheadTarget = std::numeric_limits<float>::quiet_NaN();
    peakHistory.fill (0.0f);

    // The release coefficient depends on the rate, and the input gain target was just reset: the
    // next setSettings works everything out afresh.
    const float none = std::numeric_limits<float>::quiet_NaN();
    lastSettings = { none, none, none };

    // Every legal setting converted once, for the blocks in which automation or a program change
    // moves a setting.
    gainTable.fill (ParameterTable::gain, LimiterMath::decibelsToGain);
    ceilingTable.fill (ParameterTable::ceiling, LimiterMath::decibelsToGain);
    releaseTable.fill (ParameterTable::release,
                       [rate = sampleRate] (float releaseMs) { return LimiterMath::releaseCoefficient (releaseMs, rate); });

    LimiterChunks::prepare (*this, storage);
    instructionSet = usableInstructionSet (instructions);
}

void TruePeakLimiter::setSettings (const LimiterSettings& settings) noexcept
{
    // Called for every block; the conversions are worked out again only when a setting has moved,
    // and then taken from the tables of every legal setting (the same conversions, made at prepare).
    if (settings.ceilingDb != lastSettings.ceilingDb)
    {
        ceiling = ceilingTable.convert (settings.ceilingDb, LimiterMath::decibelsToGain);
        lastSettings.ceilingDb = settings.ceilingDb;
    }

    if (settings.releaseMs != lastSettings.releaseMs)
    {
        releaseCoeff = releaseTable.convert (settings.releaseMs,
                                             [this] (float releaseMs) { return LimiterMath::releaseCoefficient (releaseMs, sampleRate); });
        lastSettings.releaseMs = settings.releaseMs;
    }

    if (settings.gainDb != lastSettings.gainDb)
    {
        inputGainTarget = gainTable.convert (settings.gainDb, LimiterMath::decibelsToGain);
        lastSettings.gainDb = settings.gainDb;
    }
}

void TruePeakLimiter::process (float* const* channels, std::size_t numChannelsToProcess, std::size_t numSamples) noexcept
{
    using VornKernels::NoMeasure;

    // The channel count is fixed for the whole block, so the per-sample loops are unrolled for it.
    switch (std::min (numChannelsToProcess, numChannels))
    {
    case 1: LimiterChunks::run<1, NoMeasure> (*this, channels, numSamples, nullptr); break;
    case 2: LimiterChunks::run<2, NoMeasure> (*this, channels, numSamples, nullptr); break;
    case 0: LimiterChunks::run<0, NoMeasure> (*this, channels, numSamples, nullptr); break; // no channels: the state moves on
    }
}

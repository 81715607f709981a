#pragma once

#include "MeterLevels.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel::ui
{
/** Which value of MeterLevels a meter shows; the value is the index into the record. */
enum class MeterKind
{
    inputLevel = 0,    // inputPeak, linear, shown from -60 to 0 dBFS
    outputLevel = 1,   // outputPeak, linear, shown from -60 to 0 dBFS
    gainReduction = 2, // gainReductionDb, shown from 0 to 18 dB
};

/** A vertical bar with a caption under it. It polls its value 30 times a second on the message
    thread, rises at once, falls by a fifth of the remaining distance per tick, and repaints. */
class MeterComponent : public juce::Component, private juce::Timer
{
public:
    MeterComponent (const MeterLevels& levelsToShow, MeterKind kindToShow, const juce::String& captionText);
    ~MeterComponent() override;

    void paint (juce::Graphics& g) override;

    /** The smoothed level as a fraction of full scale, 0 to 1. */
    float getDisplayLevel() const noexcept { return displayLevel; }

    /** The bar's target, 0 to 1, for a published value of the given kind. */
    static float targetFor (MeterKind kind, float value) noexcept;

    /** One tick of the ballistics: rise at once to a higher target, otherwise fall a fifth of
        the way towards it. */
    static float nextDisplayLevel (float current, float target) noexcept;

    /** Above this displayed fraction (-4.8 dBFS) a level bar turns red. */
    static constexpr float redThreshold = 0.92f;

private:
    void timerCallback() override;

    const MeterLevels& levels;
    MeterKind kind;
    juce::String caption;
    float displayLevel = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};
} // namespace zel::ui

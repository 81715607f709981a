/*
 * Drives one vertical meter bar. A timer fires every 33 ms on the message thread; each tick reads
 * the atomic value chosen by the kind's index, maps it to a 0–1 fraction with targetFor, smooths
 * it with nextDisplayLevel and repaints. paint then draws the caption strip, the trough and the
 * bar from displayLevel. The timer starts in the constructor and stops in the destructor, and the
 * levels are held by reference.
 */
#include "MeterComponent.h"

#include "Theme.h"

#include <cmath>

namespace zel::ui
{
namespace
{
constexpr int refreshMilliseconds = 33;

constexpr float floorDb = -60.0f;             // an empty level bar
constexpr float levelRangeDb = 60.0f;         // from an empty level bar to full scale
constexpr float fullScaleReductionDb = 18.0f; // a full gain-reduction bar
constexpr float fallPerTick = 0.2f;           // share of the remaining distance a falling bar covers per tick

constexpr int captionHeight = 15;
constexpr float troughInset = 2.0f;
constexpr float barCorner = 3.0f;
} // namespace

MeterComponent::MeterComponent (const MeterLevels& levelsToShow, MeterKind kindToShow, const juce::String& captionText) :
    levels (levelsToShow), kind (kindToShow), caption (captionText)
{
    startTimer (refreshMilliseconds);
}

MeterComponent::~MeterComponent() { stopTimer(); }

float MeterComponent::targetFor (MeterKind kindOfValue, float value) noexcept
{
    float target = 0.0f;
    // A gain reduction maps linearly, so 9 dB gives 0.5. A level is converted to dB and clamped at
    // -60, so 0.5 gives -6.02 dB and (53.98) / 60 = 0.90. Zero or negative levels stay at 0, and
    // every result is limited to 0–1.
    if (kindOfValue == MeterKind::gainReduction)
        target = value / fullScaleReductionDb;
    else if (value > 0.0f)
        target = (juce::jmax (20.0f * std::log10 (value), floorDb) + levelRangeDb) / levelRangeDb;

    return juce::jlimit (0.0f, 1.0f, target);
}

void MeterComponent::timerCallback()
{
    const float value = levels[static_cast<int> (kind)].load (std::memory_order_relaxed);
    const float target = targetFor (kind, value);

    displayLevel = nextDisplayLevel (displayLevel, target);
    repaint();
}

float MeterComponent::nextDisplayLevel (float current, float target) noexcept
{
    // Peaks show at once. A falling bar covers a fifth of the gap per tick: from 1.0 towards 0 it
    // goes 0.8, 0.64, and so on, approaching the target without ever reaching it exactly.
    if (current < target)
        return target;

    return current + (target - current) * fallPerTick;
}

void MeterComponent::paint (juce::Graphics& g)
{
    const auto& theme = processTheme();
    const int width = getWidth();
    const int height = getHeight();

    // The caption takes the bottom 15 px, or the whole height of a shorter meter.
    const int captionStrip = juce::jmin (captionHeight, height);
    g.setColour (theme.textFaint);
    g.setFont (monoFont (theme.fontXS));
    g.drawText (caption, juce::Rectangle<int> (0, height - captionStrip, width, captionStrip).toFloat(), juce::Justification::centred,
                true);

    // Two pixels come off each side, matching troughInset, and sizes clamp at 0 for tiny meters.
    const float barWidth = static_cast<float> (juce::jmax (0, width - 4));
    const float barHeight = static_cast<float> (juce::jmax (0, height - captionStrip - 4));
    const juce::Rectangle<float> trough (troughInset, troughInset, barWidth, barHeight);
    g.setColour (theme.track);
    g.fillRoundedRectangle (trough, barCorner);

    juce::Colour barColour = theme.accentDeep;
    if (kind != MeterKind::gainReduction)
        barColour = displayLevel > redThreshold ? theme.red : (kind == MeterKind::inputLevel ? theme.teal : theme.accent);

    const float bottom = troughInset + barHeight;
    // The bar grows upward from the trough's bottom, in proportion to displayLevel.
    const float barTop = bottom - displayLevel * barHeight;
    g.setColour (barColour);
    g.fillRoundedRectangle (trough.withTop (barTop).withHeight (juce::jmax (0.0f, bottom - barTop)), barCorner);
}
} // namespace zel::ui

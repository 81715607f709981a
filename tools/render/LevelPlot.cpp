/*
 * Measures the peak levels of an input and an output signal in short windows, pairs the windows to
 * find the largest level reduction, and draws both envelopes with the ceiling into a PNG. Each
 * signal goes to its own Windows, which folds every frame's channels into a running peak and
 * closes a window every windowLength frames. A closed window is always queued for pairing, and it
 * is also stored for the plot when that is wanted. pairWindows matches input and output windows in
 * order as soon as both sides have one, so the two signals may arrive in blocks of different
 * sizes.
 */
#include "LevelPlot.h"

#include <cmath>

namespace
{
constexpr double envelopeWindowSeconds = 0.01;
constexpr float audibleFloorDb = -90.0f;

// Plot scale: -36 dBFS at the bottom, +6 dBFS at the top.
constexpr float plotBottomDb = -36.0f;
constexpr float plotTopDb = 6.0f;
constexpr float gridStepDb = 3.0f;

float toDecibels (float linear) { return linear > 0.0f ? 20.0f * std::log10 (linear) : -std::numeric_limits<float>::infinity(); }
} // namespace

// Window length is 0.01 s rounded to frames: 480 at 48000 Hz, and never less than 1.
LevelEnvelope::LevelEnvelope (double rate, bool keepForPlot, double offsetDb) :
    sampleRate (rate), windowLength (std::max (1, static_cast<int> (std::lround (envelopeWindowSeconds * rate)))),
    limitingOffsetDb (offsetDb)
{
    // Peaks are stored only for a plot; pairing uses just the unpaired queues.
    input.keepAll = output.keepAll = keepForPlot;
}

void LevelEnvelope::Windows::windowDone()
{
    if (keepAll)
        peaks.push_back (peak);
    // The queue is used whether or not peaks are stored. Resetting peak and filled starts the next
    // window empty.
    unpaired.push_back (peak);
    peak = 0.0f;
    filled = 0;
}

void LevelEnvelope::Windows::add (const juce::AudioBuffer<float>& block, int start, int numSamples, int length)
{
    // filled carries over between calls, so a window may span several blocks.
    for (int i = start; i < start + numSamples; ++i)
    {
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            peak = std::max (peak, std::abs (block.getSample (ch, i)));

        if (++filled == length)
            windowDone();
    }
}

void LevelEnvelope::Windows::addSilence (int numSamples, int length)
{
    // Silence only advances the count; a window closing here keeps any peak gathered earlier in
    // it.
    for (int i = 0; i < numSamples; ++i)
        if (++filled == length)
            windowDone();
}

void LevelEnvelope::delayInput (int frames)
{
    // Later input windows then start frames later, against the output windows they are paired
    // with.
    input.addSilence (frames, windowLength);
    pairWindows();
}

void LevelEnvelope::addInput (const juce::AudioBuffer<float>& block, int start, int numSamples)
{
    input.add (block, start, numSamples, windowLength);
    pairWindows();
}

void LevelEnvelope::addOutput (const juce::AudioBuffer<float>& block, int start, int numSamples)
{
    output.add (block, start, numSamples, windowLength);
    pairWindows();
}

void LevelEnvelope::pairWindows()
{
    // Windows left over on either side wait for a later call.
    while (! input.unpaired.empty() && ! output.unpaired.empty())
    {
        const float in = toDecibels (input.unpaired.front()), out = toDecibels (output.unpaired.front());
        input.unpaired.pop_front();
        output.unpaired.pop_front();
        // Windows at or below -90 dB on either side are skipped, so silence, whose decibel value
        // is minus infinity, never enters the maxima. For example, in -6 dB and out -9 dB give a
        // reduction of 3 dB.
        if (in > audibleFloorDb && out > audibleFloorDb)
        {
            largestReduction = std::max (largestReduction, static_cast<double> (in) + 0.0 - static_cast<double> (out));
            largestLimiting = std::max (largestLimiting, static_cast<double> (in) + limitingOffsetDb - static_cast<double> (out));
        }
    }
}

bool writeLevelPlot (const juce::File& file, const LevelEnvelope& envelope, float ceilingDb, const juce::String& title)
{
    const int width = 1200, height = 440;
    const juce::Rectangle<float> area (64.0f, 40.0f, static_cast<float> (width - 84), static_cast<float> (height - 84));

    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff0c0c0e));

    auto yFor = [&] (float db)
    {
        // The value is clamped, so minus infinity sits on the bottom edge; -15 dB is 21/42 of the
        // way up.
        const float clamped = juce::jlimit (plotBottomDb, plotTopDb, db);
        return area.getBottom() - (clamped - plotBottomDb) / (plotTopDb - plotBottomDb) * area.getHeight();
    };

    // Grid every 3 dB, labelled.
    g.setFont (juce::FontOptions (12.0f));
    // Steps of 3 dB from -36 to +6 give 15 grid lines.
    for (float db = plotBottomDb; db <= plotTopDb; db += gridStepDb)
    {
        const float y = yFor (db);
        g.setColour (juce::Colour (0xff26262b));
        g.drawHorizontalLine (juce::roundToInt (y), area.getX(), area.getRight());
        g.setColour (juce::Colour (0xffa6988a));
        g.drawText (juce::String (juce::roundToInt (db)), juce::Rectangle<float> (4.0f, y - 8.0f, 54.0f, 16.0f),
                    juce::Justification::centredRight);
    }

    // Time axis: a label per second (or per ten seconds for long files).
    const auto& inputPeaks = envelope.inputPeaks();
    const auto& outputPeaks = envelope.outputPeaks();
    // At least one window, so seconds stays above zero for the divisions below.
    const std::size_t windows = std::max<std::size_t> (1, inputPeaks.size());
    const double seconds = static_cast<double> (windows) * envelope.windowSeconds();
    const double tick = seconds > 60.0 ? 10.0 : 1.0;
    for (double t = 0.0; t <= seconds; t += tick)
    {
        const float x = area.getX() + static_cast<float> (t / seconds) * area.getWidth();
        g.setColour (juce::Colour (0xff26262b));
        g.drawVerticalLine (juce::roundToInt (x), area.getY(), area.getBottom());
        g.setColour (juce::Colour (0xffa6988a));
        g.drawText (juce::String (t, 0) + " s", juce::Rectangle<float> (x - 30.0f, area.getBottom() + 4.0f, 60.0f, 16.0f),
                    juce::Justification::centred);
    }

    // One column per pixel: the loudest window that falls into it. Filled for the output, a line
    // on top of it for the input, so that both stay visible whichever is louder.
    auto envelopePath = [&] (const std::vector<float>& peaks, bool filled)
    {
        juce::Path path;
        // A filled path already starts at the bottom-left corner, so its first column joins it
        // with a line. The input line instead opens its subpath at column 0.
        bool started = filled;
        if (filled)
            path.startNewSubPath (area.getX(), area.getBottom());
        const int columns = juce::roundToInt (area.getWidth());
        for (int column = 0; column < columns; ++column)
        {
            // With 1116 columns and 2232 windows, each column covers two windows. With fewer
            // windows than columns, last = first + 1 repeats a window across neighbouring columns.
            const auto first = static_cast<std::size_t> (static_cast<double> (column) / columns * static_cast<double> (peaks.size()));
            const auto last = std::max (
                first + 1, static_cast<std::size_t> (static_cast<double> (column + 1) / columns * static_cast<double> (peaks.size())));
            float peak = 0.0f;
            // With no peaks, peak stays 0 and the column sits at the bottom.
            for (std::size_t w = first; w < std::min (last, peaks.size()); ++w)
                peak = std::max (peak, peaks[w]);
            const juce::Point<float> point (area.getX() + static_cast<float> (column), yFor (toDecibels (peak)));
            if (started)
                path.lineTo (point);
            else
                path.startNewSubPath (point);
            started = true;
        }
        if (filled)
        {
            path.lineTo (area.getRight(), area.getBottom());
            path.closeSubPath();
        }
        return path;
    };

    g.setColour (juce::Colour (0xffe8b24c).withAlpha (0.8f));
    // The output fill is drawn first so that the input line stays visible on top of it.
    g.fillPath (envelopePath (outputPeaks, true));
    g.setColour (juce::Colour (0xff37b9a8));
    g.strokePath (envelopePath (inputPeaks, false), juce::PathStrokeType (1.2f));

    // The ceiling, dashed.
    const float ceilingY = yFor (ceilingDb);
    const float dashes[] = { 8.0f, 5.0f };
    g.setColour (juce::Colour (0xffff5c4d));
    g.drawDashedLine (juce::Line<float> (area.getX(), ceilingY, area.getRight(), ceilingY), dashes, 2, 1.5f);
    g.drawText ("ceiling " + juce::String (ceilingDb, 1) + " dBTP",
                juce::Rectangle<float> (area.getRight() - 180.0f, ceilingY - 18.0f, 176.0f, 16.0f), juce::Justification::centredRight);

    // Title and legend.
    g.setColour (juce::Colour (0xffeceae6));
    g.setFont (juce::FontOptions (15.0f, juce::Font::bold));
    g.drawText (title, juce::Rectangle<float> (area.getX(), 10.0f, area.getWidth() * 0.6f, 22.0f), juce::Justification::centredLeft);
    g.setFont (juce::FontOptions (12.0f));
    g.setColour (juce::Colour (0xff37b9a8));
    g.fillRect (juce::Rectangle<float> (area.getRight() - 250.0f, 16.0f, 12.0f, 12.0f));
    g.drawText ("input peak", juce::Rectangle<float> (area.getRight() - 232.0f, 14.0f, 90.0f, 16.0f), juce::Justification::centredLeft);
    g.setColour (juce::Colour (0xffe8b24c));
    g.fillRect (juce::Rectangle<float> (area.getRight() - 130.0f, 16.0f, 12.0f, 12.0f));
    g.drawText ("output peak", juce::Rectangle<float> (area.getRight() - 112.0f, 14.0f, 100.0f, 16.0f), juce::Justification::centredLeft);
    g.setColour (juce::Colour (0xffa6988a));
    g.drawText ("dBFS", juce::Rectangle<float> (4.0f, 14.0f, 54.0f, 16.0f), juce::Justification::centredRight);

    // The old file is deleted first because a FileOutputStream appends to an existing file.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    // Returns false when the file cannot be opened, and otherwise whether the PNG write succeeded.
    if (! stream.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, stream);
}

// vorn-demo-track: synthesises a short, loud demo mix for auditioning the limiter: kick and snare
// transients, a bass line and chords, mixed so that its peaks pass full scale once a mastering
// preset's input gain is applied.
//   vorn-demo-track OUTPUT.wav [--seconds S] [--rate HZ]

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <random>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double tempo = 120.0; // beats per minute

double midiToHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

void addKick (juce::AudioBuffer<float>& mix, int start, double rate)
{
    // A sine sweeping from 150 Hz down to 45 Hz with a fast decay: a transient peak.
    double phase = 0.0;
    const int length = static_cast<int> (0.35 * rate);
    for (int i = 0; i < length && start + i < mix.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double frequency = 45.0 + 105.0 * std::exp (-t * 30.0);
        phase += twoPi * frequency / rate;
        const float value = static_cast<float> (0.95 * std::sin (phase) * std::exp (-t * 9.0));
        for (int ch = 0; ch < mix.getNumChannels(); ++ch)
            mix.addSample (ch, start + i, value);
    }
}

void addSnare (juce::AudioBuffer<float>& mix, int start, double rate, std::mt19937& noise)
{
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);
    const int length = static_cast<int> (0.2 * rate);
    for (int i = 0; i < length && start + i < mix.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const float body = static_cast<float> (0.35 * std::sin (twoPi * 190.0 * t) * std::exp (-t * 25.0));
        for (int ch = 0; ch < mix.getNumChannels(); ++ch)
            mix.addSample (ch, start + i, body + 0.55f * white (noise) * static_cast<float> (std::exp (-t * 18.0)));
    }
}

void addNote (juce::AudioBuffer<float>& mix, int start, int length, double frequency, float level, float pan, int harmonics, double decay,
              double rate)
{
    for (int i = 0; i < length && start + i < mix.getNumSamples(); ++i)
    {
        const double t = i / rate;
        double value = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            value += std::sin (twoPi * frequency * h * t) / h;
        const double attack = std::min (1.0, t / 0.01);
        const double release = std::min (1.0, (length - i) / (0.02 * rate));
        const float sample = static_cast<float> (value * level * attack * release * std::exp (-t * decay));
        mix.addSample (0, start + i, sample * (1.0f - pan));
        if (mix.getNumChannels() > 1)
            mix.addSample (1, start + i, sample * (1.0f + pan));
    }
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: vorn-demo-track OUTPUT.wav [--seconds S] [--rate HZ]\n";
        return 2;
    }
    double seconds = 12.0, rate = 48000.0;
    for (int i = 2; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]);
        const double value = juce::String (argv[i + 1]).getDoubleValue();
        if (option == "--seconds" && value > 0.0 && value <= 600.0)
            seconds = value;
        else if (option == "--rate" && value >= 8000.0 && value <= 384000.0)
            rate = value;
        else
        {
            std::cerr << "vorn-demo-track: " << option << " " << argv[i + 1] << " is not a valid setting.\n";
            return 2;
        }
    }

    const int length = static_cast<int> (seconds * rate);
    juce::AudioBuffer<float> mix (2, length);
    mix.clear();
    std::mt19937 noise (1681);

    const double beat = 60.0 / tempo;
    const int beatSamples = static_cast<int> (beat * rate);
    const int roots[] = { 45, 41, 48, 43 };                                                     // A, F, C, G
    const int chords[][3] = { { 57, 60, 64 }, { 53, 57, 60 }, { 55, 60, 64 }, { 55, 59, 62 } }; // Am F C G

    for (int b = 0; b * beatSamples < length; ++b)
    {
        const int start = b * beatSamples;
        const int bar = (b / 4) % 4;
        addKick (mix, start, rate);
        if (b % 2 == 1)
            addSnare (mix, start, rate, noise);

        // Bass in eighth notes on the bar's root, an octave jump on the off-beat.
        for (int eighth = 0; eighth < 2; ++eighth)
            addNote (mix, start + eighth * beatSamples / 2, beatSamples / 2, midiToHz (roots[bar] + 12 * eighth), 0.32f, 0.0f, 6, 3.0,
                     rate);

        // Chords held over the bar, spread across the stereo field.
        if (b % 4 == 0)
            for (int voice = 0; voice < 3; ++voice)
                addNote (mix, start, 4 * beatSamples, midiToHz (chords[bar][voice]), 0.11f, -0.5f + 0.5f * static_cast<float> (voice), 4,
                         0.4, rate);
    }

    // Master level: peaks near -1 dBFS, so that a few dB of input gain drive them past full scale.
    mix.applyGain (0.89f / std::max (0.001f, mix.getMagnitude (0, length)));

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
    {
        std::cerr << "vorn-demo-track: cannot write " << file.getFullPathName() << "\n";
        return 2;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    if (writer == nullptr)
        return 1;
    stream.release();
    writer->writeFromAudioSampleBuffer (mix, 0, length);
    return 0;
}

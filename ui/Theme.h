#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zel::ui
{
/** Every colour, corner radius, stroke ratio and font height of the kit, in one record. Colours
    are ARGB; sizes are pixels except knobTrackRatio. */
struct Theme
{
    juce::Colour background;
    juce::Colour panel;
    juce::Colour raised;
    juce::Colour track;
    juce::Colour outline;
    juce::Colour accent;
    juce::Colour accentBright;
    juce::Colour accentDeep;
    juce::Colour teal;
    juce::Colour tealBright;
    juce::Colour text;
    juce::Colour textDim;
    juce::Colour textFaint;
    juce::Colour red;

    float cornerRadius;
    float knobTrackRatio; // knob arc thickness as a fraction of the knob radius
    float fontXL;
    float fontM;
    float fontXS;
};

/** The kit's dark palette. */
inline Theme obsidianTheme()
{
    return Theme {
        juce::Colour (0xff0c0c0eu), // background
        juce::Colour (0xff141417u), // panel
        juce::Colour (0xff1a1a1eu), // raised
        juce::Colour (0xff26262bu), // track
        juce::Colour (0xff34343bu), // outline
        juce::Colour (0xffe8b24cu), // accent
        juce::Colour (0xfff3d38au), // accentBright
        juce::Colour (0xffc9922fu), // accentDeep
        juce::Colour (0xff37b9a8u), // teal
        juce::Colour (0xff7fe6d6u), // tealBright
        juce::Colour (0xffeceae6u), // text
        juce::Colour (0xffa6988au), // textDim
        juce::Colour (0xff6f6357u), // textFaint
        juce::Colour (0xffff5c4du), // red
        12.0f,                      // cornerRadius
        0.16f,                      // knobTrackRatio
        22.0f,                      // fontXL
        12.0f,                      // fontM
        10.0f,                      // fontXS
    };
}

/** The process-wide theme that every drawing routine reads at the moment it draws: the obsidian
    palette, made on first use, alive until the process ends. */
inline const Theme& processTheme()
{
    static const Theme theme = obsidianTheme();
    return theme;
}

/** The platform's default monospaced face at the given height; bold unless asked otherwise. */
inline juce::Font monoFont (float height, bool bold = true)
{
    const auto options = juce::FontOptions().withName (juce::Font::getDefaultMonospacedFontName()).withHeight (height);
    return juce::Font (options.withStyle (bold ? "Bold" : "Regular"));
}

/** The platform's default sans-serif face at the given height, bold or plain. */
inline juce::Font sansFont (float height, bool bold)
{
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
}
} // namespace zel::ui

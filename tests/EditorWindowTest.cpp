// The shipped bundle in a real host window: a VST 3 host loads "ZEL VORN.vst3", opens the
// plug-in's editor in an X11 window, lets it paint, grabs the screen and checks the window's size
// and a few pixels of its layout, then closes everything in order. Runs under a private Xvfb
// server (run-under-xvfb.sh) with no window manager, so the window sits where it is put.

#include "Theme.h"
#include "VornBundle.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// Xlib's default error handler ends the process on the first error, and a console host installs
// none of its own; window teardown in particular may race with the server harmlessly.
int lenientErrorHandler (Display*, XErrorEvent*) { return 0; }

struct LenientXErrors
{
    LenientXErrors()
    {
        XInitThreads();
        XSetErrorHandler (lenientErrorHandler);
    }
} lenientXErrors;

void pumpFor (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

/** The screen's top-left area, grabbed from the X server as a separate client. */
juce::Image grabScreen (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return image;

    XSync (display, False);
    if (XImage* grabbed = XGetImage (display, DefaultRootWindow (display), 0, 0, static_cast<unsigned> (width),
                                     static_cast<unsigned> (height), AllPlanes, ZPixmap))
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto pixel = XGetPixel (grabbed, x, y); // 24-bit TrueColor: 0x00RRGGBB
                image.setPixelAt (x, y, juce::Colour (static_cast<juce::uint32> (0xff000000u | (pixel & 0xffffffu))));
            }
        XDestroyImage (grabbed);
    }
    XCloseDisplay (display);
    return image;
}

/** The size of an X window as the server knows it. */
juce::Rectangle<int> serverGeometry (void* nativeHandle)
{
    juce::Rectangle<int> result;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return result;

    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, static_cast<Window> (reinterpret_cast<juce::pointer_sized_uint> (nativeHandle)), &attributes))
        result = { attributes.x, attributes.y, attributes.width, attributes.height };
    XCloseDisplay (display);
    return result;
}

TEST (EditorWindow, OpensPaintsAndClosesInARealHostWindow)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty()) << "run me under run-under-xvfb.sh";
    VornBundle bundle;
    ASSERT_TRUE (bundle.getFile().isDirectory()) << bundle.getFile().getFullPathName();

    juce::String error;
    auto plugin = bundle.createInstance (48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    EXPECT_EQ (plugin->getName(), "ZEL VORN");
    plugin->prepareToPlay (48000.0, 512);

    std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditorIfNeeded());
    ASSERT_NE (window, nullptr);
    window->setTopLeftPosition (0, 0);
    window->addToDesktop (0);
    window->setVisible (true);

    // Let the plug-in attach its view, size the window and paint a few times.
    for (int i = 0; i < 40 && window->getWidth() != 720; ++i)
        pumpFor (50);
    pumpFor (1000);

    EXPECT_EQ (window->getWidth(), 720);
    EXPECT_EQ (window->getHeight(), 440);
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto geometry = serverGeometry (peer->getNativeHandle());
    EXPECT_EQ (geometry.getWidth(), 720);
    EXPECT_EQ (geometry.getHeight(), 440);

    const auto screen = grabScreen (720, 440);
    const auto file = juce::File (VORN_TEST_PICTURE_DIR).getChildFile ("editor-window.png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    {
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;
        EXPECT_TRUE (stream.openedOk() && png.writeImageToStream (screen, stream));
    }
    std::cout << "[ picture  ] " << file.getFullPathName() << std::endl;

    // No audio has run, so all three meters show empty troughs and both readouts "-inf".
    const auto& theme = zel::ui::obsidianTheme();
    const struct
    {
        const char* what;
        int x, y;
        juce::Colour expected;
    } table[] = {
        { "background, bottom left", 5, 435, theme.background },
        { "background, top right", 715, 4, theme.background },
        { "loudness panel below the momentary value", 40, 416, theme.panel },
        { "input meter trough", 614, 240, theme.track },
        { "gain-reduction meter trough", 646, 240, theme.track },
        { "output meter trough", 679, 240, theme.track },
        { "preset box background", 470, 46, theme.background },
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE (juce::String (row.what) + " at " + juce::String (row.x) + ", " + juce::String (row.y));
        EXPECT_EQ (screen.getPixelAt (row.x, row.y).toDisplayString (true), row.expected.toDisplayString (true));
    }

    // The window closes before the plug-in goes, as hosts do.
    plugin->editorBeingDeleted (window.get());
    window.reset();
    pumpFor (100);
    plugin->releaseResources();
    plugin.reset();
    pumpFor (100);
}
} // namespace

// Writes the Turtle of VORN's LV2 bundle (manifest.ttl, vorn.ttl, presets.ttl) from the table of
// parameters and the port layout, at build time, so that no range, default, name or program value
// is typed twice.
//   vorn_lv2_turtle OUTPUT_FOLDER BINARY_FILE_NAME

#include "Lv2Ports.h"
#include "ParameterTable.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace
{
// Every Turtle file written below starts with this block, so each prefix used in manifest(),
// plugins() or presets() must be declared here.
const char* const prefixes = R"(@prefix doap:  <http://usefulinc.com/ns/doap#> .
@prefix foaf:  <http://xmlns.com/foaf/0.1/> .
@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .
@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .
@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .
@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .
)";

/** The shortest decimal (with its point, as Turtle wants it) that reads back as exactly this float. */
std::string number (float value)
{
    char text[64];
    // Tries 0 to 12 decimals and keeps the first text that strtof reads back as the same float.
    // For 0.5f, "%.0f" gives "0", which differs, and "%.1f" gives "0.5", which is kept. If no
    // count matches, the 12-decimal text is what remains.
    for (int decimals = 0; decimals <= 12; ++decimals)
    {
        std::snprintf (text, sizeof (text), "%.*f", decimals, static_cast<double> (value));
        if (std::strtof (text, nullptr) == value)
            break;
    }
    std::string result = text;
    // Turtle reads a literal without a point as an integer, so a whole value such as -1 becomes
    // "-1.0" to stay a decimal.
    if (result.find ('.') == std::string::npos)
        result += ".0";
    return result;
}

// Only the double quote and the backslash are escaped; every other character is copied as it is.
std::string quoted (const std::string& text)
{
    std::string result = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            result += '\\';
        result += c;
    }
    return result + "\"";
}

/** A unit's Turtle: the LV2 unit where there is one, else a unit of the plug-in's own. */
std::string unitOf (const std::string& symbol)
{
    // "dB" and "ms" map to LV2's own units. Any other symbol, such as "LUFS", becomes a blank-node
    // unit whose symbol and label are "LUFS" and whose render pattern is "%f LUFS".
    if (symbol == "dB")
        return "units:db";
    if (symbol == "ms")
        return "units:ms";
    return "[ a units:Unit ; units:symbol " + quoted (symbol) + " ; units:render " + quoted ("%f " + symbol) + " ; rdfs:label " +
           quoted (symbol) + " ]";
}

/** A program's name as part of a URI: lower-case letters and digits, words joined by '-'. */
std::string slug (const std::string& name)
{
    // Letters and digits are kept in lower case. Any run of other characters becomes one '-', but
    // only after the first letter or digit. For example, " Soft  Touch!" gives "soft-touch-" here,
    // and the loop below trims it to "soft-touch". A name with no letter or digit gives an empty
    // slug.
    std::string result;
    for (char c : name)
    {
        if (std::isalnum (static_cast<unsigned char> (c)))
            result += static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
        else if (! result.empty() && result.back() != '-')
            result += '-';
    }
    while (! result.empty() && result.back() == '-')
        result.pop_back();
    return result;
}

// One of the two plug-ins described by the bundle: label is appended to the shared name, and
// inputs and outputs each point at numChannels audio ports.
struct Layout
{
    const char* uri;
    const char* label;
    const Lv2Ports::AudioPort* inputs;
    const Lv2Ports::AudioPort* outputs;
    std::size_t numChannels;
};

// The stereo plug-in keeps the plain name, and the mono one is named with " (Mono)" appended.
const Layout layouts[] = {
    { Lv2Ports::stereoUri, "", Lv2Ports::stereoInputs.data(), Lv2Ports::stereoOutputs.data(), 2 },
    { Lv2Ports::monoUri, " (Mono)", Lv2Ports::monoInputs.data(), Lv2Ports::monoOutputs.data(), 1 },
};

// For example, a program named "Soft Touch" in the mono layout gets monoUri followed by
// ":preset:soft-touch". The preset URIs written in manifest() and in presets() come from this one
// function, so they always agree.
std::string presetUri (const Layout& layout, const ParameterTable::FactoryProgram& program)
{
    return std::string (layout.uri) + ":preset:" + slug (program.name);
}

// Lists each plug-in with its binary and vorn.ttl, then each factory program as a preset of that
// plug-in that points at presets.ttl. Both layouts get every program.
std::string manifest (const std::string& binary)
{
    std::ostringstream out;
    out << prefixes << "\n";
    for (const auto& layout : layouts)
    {
        out << "<" << layout.uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << binary << "> ;\n    rdfs:seeAlso <vorn.ttl> .\n\n";
        for (const auto& program : ParameterTable::factoryPrograms)
            out << "<" << presetUri (layout, program) << ">\n    a pset:Preset ;\n    lv2:appliesTo <" << layout.uri
                << "> ;\n    rdfs:seeAlso <presets.ttl> .\n\n";
    }
    return out.str();
}

void writeControlInput (std::ostringstream& out, std::uint32_t index, const ParameterTable::Parameter& parameter)
{
    out << "    [\n        a lv2:InputPort , lv2:ControlPort ;\n        lv2:index " << index << " ;\n        lv2:symbol "
        << quoted (parameter.id) << " ;\n        lv2:name " << quoted (parameter.name) << " ;\n        lv2:default "
        << number (parameter.defaultValue) << " ;\n        lv2:minimum " << number (parameter.minimum) << " ;\n        lv2:maximum "
        << number (parameter.maximum);
    // A toggle gets lv2:toggled and no step count or unit.
    if (parameter.isToggle)
        out << " ;\n        lv2:portProperty lv2:toggled";
    else
    {
        if (parameter.step > 0.0f)
        {
            // The count includes both ends of the range. A range of -12 to 12 with a step of 0.5
            // gives 24 / 0.5 + 1 = 49 values, and lround absorbs the float rounding of the
            // division.
            const auto steps = std::lround ((parameter.maximum - parameter.minimum) / parameter.step) + 1;
            out << " ;\n        pprops:rangeSteps " << steps;
        }
        // A parameter with no unit, whether null or empty, gets no units:unit.
        if (parameter.unit != nullptr && parameter.unit[0] != '\0')
            out << " ;\n        units:unit " << unitOf (parameter.unit);
    }
    out << "\n    ]";
}

void writeReading (std::ostringstream& out, std::uint32_t index, const Lv2Ports::ReadingPort& reading)
{
    out << "    [\n        a lv2:OutputPort , lv2:ControlPort ;\n        lv2:index " << index << " ;\n        lv2:symbol "
        << quoted (reading.symbol) << " ;\n        lv2:name " << quoted (reading.name) << " ;\n        lv2:minimum "
        << number (reading.minimum) << " ;\n        lv2:maximum " << number (reading.maximum);
    // Every entry in Lv2Ports::readings has a unit string, and "" marks a linear level, which is
    // written without a unit.
    if (reading.unit[0] != '\0')
        out << " ;\n        units:unit " << unitOf (reading.unit);
    out << "\n    ]";
}

// The group's URI is the plug-in's URI with "#in" or "#out" appended.
std::string groupUri (const Layout& layout, const char* direction) { return std::string (layout.uri) + "#" + direction; }

void writeAudio (std::ostringstream& out, std::uint32_t index, const Lv2Ports::AudioPort& port, bool isInput, const Layout& layout,
                 std::size_t channel)
{
    out << "    [\n        a lv2:" << (isInput ? "InputPort" : "OutputPort") << " , lv2:AudioPort ;\n        lv2:index " << index
        << " ;\n        lv2:symbol " << quoted (port.symbol) << " ;\n        lv2:name " << quoted (port.name) << " ;\n        pg:group <"
        << groupUri (layout, isInput ? "in" : "out") << "> ;\n        lv2:designation "
        << (layout.numChannels == 1 ? "pg:center" : (channel == 0 ? "pg:left" : "pg:right")) << "\n    ]";
}

std::string plugins()
{
    std::ostringstream out;
    out << prefixes << "\n";
    for (const auto& layout : layouts)
    {
        // Each layout gets an input group and an output group of its own width, and pg:source ties
        // the output group to the input group.
        const char* group = layout.numChannels == 1 ? "pg:MonoGroup" : "pg:StereoGroup";
        out << "<" << groupUri (layout, "in") << ">\n    a " << group << " , pg:InputGroup ;\n    lv2:symbol \"in\" ;\n"
            << "    rdfs:label \"Input\" .\n\n";
        out << "<" << groupUri (layout, "out") << ">\n    a " << group << " , pg:OutputGroup ;\n    lv2:symbol \"out\" ;\n"
            << "    rdfs:label \"Output\" ;\n    pg:source <" << groupUri (layout, "in") << "> .\n\n";

        out << "<" << layout.uri << ">\n    a lv2:Plugin , lv2:LimiterPlugin ;\n"
            << "    doap:name " << quoted (std::string (Lv2Ports::name) + layout.label) << " ;\n"
            << "    lv2:project [\n        a doap:Project ;\n        doap:name " << quoted (Lv2Ports::name)
            << " ;\n        doap:maintainer [ a foaf:Person ; foaf:name " << quoted (Lv2Ports::vendor) << " ]\n    ] ;\n"
            << "    lv2:minorVersion " << Lv2Ports::minorVersion << " ;\n    lv2:microVersion " << Lv2Ports::microVersion << " ;\n"
            << "    lv2:optionalFeature lv2:hardRTCapable ;\n"
            << "    pg:mainInput <" << groupUri (layout, "in") << "> ;\n    pg:mainOutput <" << groupUri (layout, "out") << "> ;\n"
            << "    lv2:port\n";

        // Indices are handed out in the order Lv2Ports defines: the parameters from 0, then
        // latency, the readings and the audio inputs and outputs. The binary's connectPort maps
        // ports by these numbers, so this order must follow Lv2Ports.
        std::uint32_t index = 0;
        for (const auto& parameter : ParameterTable::parameters)
        {
            writeControlInput (out, index++, parameter);
            out << " ,\n";
        }
        // The latency port is written here by hand rather than from a table; its symbol,
        // designation and range are literals.
        out << "    [\n        a lv2:OutputPort , lv2:ControlPort ;\n        lv2:index " << index++
            << " ;\n        lv2:symbol \"latency\" ;\n        lv2:name \"Latency\" ;\n"
            << "        lv2:designation lv2:latency ;\n        lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
            << "        lv2:minimum 0 ;\n        lv2:maximum 8192 ;\n        units:unit units:frame\n    ] ,\n";
        for (const auto& reading : Lv2Ports::readings)
        {
            writeReading (out, index++, reading);
            out << " ,\n";
        }
        for (std::size_t ch = 0; ch < layout.numChannels; ++ch)
        {
            writeAudio (out, index++, layout.inputs[ch], true, layout, ch);
            out << " ,\n";
        }
        for (std::size_t ch = 0; ch < layout.numChannels; ++ch)
        {
            writeAudio (out, index++, layout.outputs[ch], false, layout, ch);
            // Every earlier port ends with a comma because audio ports always follow it. The last
            // output port closes the plug-in's statement with a full stop.
            out << (ch + 1 < layout.numChannels ? " ,\n" : " .\n\n");
        }
    }
    return out.str();
}

std::string presets()
{
    std::ostringstream out;
    out << prefixes << "\n";
    for (const auto& layout : layouts)
        for (const auto& program : ParameterTable::factoryPrograms)
        {
            // The program's values as the table writes them; the plug-in snaps them to the
            // parameters' steps as the VST 3 does when the program is selected.
            const struct
            {
                const ParameterTable::Parameter& parameter;
                float value;
            } values[] = {
                { ParameterTable::gain, program.gainDb },
                { ParameterTable::ceiling, program.ceilingDb },
                { ParameterTable::release, program.releaseMs },
            };
            out << "<" << presetUri (layout, program) << ">\n    a pset:Preset ;\n    lv2:appliesTo <" << layout.uri << "> ;\n"
                << "    rdfs:label " << quoted (program.name) << " ;\n    lv2:port ";
            // Port values are separated by " , ", and the last one closes the preset's statement.
            for (std::size_t i = 0; i < std::size (values); ++i)
                out << "[\n        lv2:symbol " << quoted (values[i].parameter.id) << " ;\n        pset:value " << number (values[i].value)
                    << "\n    ]" << (i + 1 < std::size (values) ? " , " : " .\n\n");
        }
    return out.str();
}

bool write (const std::string& folder, const char* name, const std::string& text)
{
    // trunc replaces any earlier file. The stream state is checked after close, so a failure to
    // open, write or flush is reported the same way.
    std::ofstream file (folder + "/" + name, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (! file)
    {
        std::cerr << "vorn_lv2_turtle: cannot write " << folder << "/" << name << "\n";
        return false;
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    // Exit code 2 means wrong usage and 1 means a file could not be written.
    if (argc != 3)
    {
        std::cerr << "usage: vorn_lv2_turtle OUTPUT_FOLDER BINARY_FILE_NAME\n";
        return 2;
    }
    const std::string folder = argv[1];
    // The && chain stops at the first failed write, so the files after it are not written.
    const bool written = write (folder, "manifest.ttl", manifest (argv[2])) && write (folder, "vorn.ttl", plugins()) &&
                         write (folder, "presets.ttl", presets());
    return written ? 0 : 1;
}

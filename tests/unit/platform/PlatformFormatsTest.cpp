/*
 * Checks the readers and writers of the formats the platform layer exchanges with the desktop:
 * script statements, open command lines, property lists, icons and desktop entries. Most tests are
 * tables whose optional expected value is empty where parsing must fail, so acceptance and refusal
 * run through one loop. Where a format is both written and read, the output is fed back through
 * the reader and compared with the input. Tests that touch files build them under a temporary
 * home.
 */
#include "support/DesktopTestSupport.h"

#include "core/common/FileIO.h"
#include "platform/IconImage.h"
#include "platform/InfoPlist.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/LinuxOpener.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::testing;
using namespace ambervale::platform;

TEST(ScriptApplets, ParsesTheShellScriptStatement) {
    struct Case {
        const char* label;
        std::string source;
        std::optional<std::string> command;
    } cases[] = {
        {"plain", "do shell script \"open -a x\"", std::string("open -a x")},
        {"escapes", "do shell script \"a \\\"b\\\" c\\\\d\\n\"\n", std::string("a \"b\" c\\d\n")},
        {"blank around", "  do shell script   \"x\"  \n", std::string("x")},
        {"other statement", "display dialog \"hi\"", std::nullopt},
        {"unclosed", "do shell script \"x", std::nullopt},
        {"second statement", "do shell script \"x\"\ndo shell script \"y\"", std::nullopt},
        {"unknown escape", "do shell script \"\\q\"", std::nullopt},
        {"unquoted", "do shell script x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto parsed = parseDoShellScript(c.source);
        // An assertion rather than an expectation: a mismatch must end the test before the result
        // is dereferenced below.
        ASSERT_EQ(parsed.ok(), c.command.has_value());
        if (c.command) {
            EXPECT_EQ(*parsed, *c.command);
        }
    }
}

TEST(Opener, ParsesTheOpenCommandLine) {
    OpenRequest full;
    full.application = "/A/Claude.app";
    full.newInstance = true;
    // A variable is split at its first equals sign, so a value may hold more of them: the first
    // pair is written NAME=/c=d and yields "/c=d".
    full.environment = {{"CLAUDE_CONFIG_DIR", "/c=d"}, {"GH_CONFIG_DIR", "/g"}};
    // The -n here follows --args and so belongs to the started program; only the one before --args
    // sets newInstance.
    full.arguments = {"--user-data-dir=/d", "-n"};
    OpenRequest file;
    file.target = "/tmp/x.command";
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::optional<OpenRequest> expected;
    } cases[] = {
        {"launcher's form",
         {"-n", "-a", "/A/Claude.app", "--env", "CLAUDE_CONFIG_DIR=/c=d", "--env", "GH_CONFIG_DIR=/g", "--args",
          "--user-data-dir=/d", "-n"},
         full},
        {"a file", {"/tmp/x.command"}, file},
        {"nothing", {}, std::nullopt},
        {"-a without value", {"-a"}, std::nullopt},
        {"--env without =", {"-a", "/A.app", "--env", "X"}, std::nullopt},
        {"unknown option", {"-W", "/x"}, std::nullopt},
        {"two files", {"/x", "/y"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto parsed = parseOpenArguments(c.args);
        ASSERT_EQ(parsed.ok(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*parsed, *c.expected);
        }
    }
}

TEST(Opener, ChoosesTheTerminal) {
    TempHome home;
    const fs::path bin = home.path() / "bin";
    for (const char* name : {"tmux", "kitty", "x-terminal-emulator"})
        writeScript(bin / name, "exit 0\n");
    // The apostrophe shows how the two forms differ. tmux gets the command as shell text, so the
    // path is put in single quotes and ' becomes '\''. After -e the path is an argument of its own
    // and stays as it is.
    const std::string script = "/run/Veltrane/claude-it's.command";
    // The cases follow the order of choice: a running tmux wins even with TERMINAL set, then
    // TERMINAL if it is found on PATH, then x-terminal-emulator. With none of them on PATH the
    // call fails.
    struct Case {
        const char* label;
        Environment env;
        std::optional<std::vector<std::string>> expected;
    } cases[] = {
        {"inside tmux",
         {{"PATH", bin.string()}, {"TMUX", "/tmp/tmux-1/default,1,0"}, {"TERMINAL", "kitty"}},
         std::vector<std::string>{(bin / "tmux").string(), "new-window", "'/run/Veltrane/claude-it'\\''s.command'"}},
        {"TERMINAL",
         {{"PATH", bin.string()}, {"TERMINAL", "kitty"}},
         std::vector<std::string>{(bin / "kitty").string(), "-e", script}},
        {"TERMINAL not installed",
         {{"PATH", bin.string()}, {"TERMINAL", "nowhere"}},
         std::vector<std::string>{(bin / "x-terminal-emulator").string(), "-e", script}},
        {"nothing installed", {{"PATH", (home.path() / "empty").string()}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto command = terminalCommand(script, c.env);
        ASSERT_EQ(command.ok(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*command, *c.expected);
        }
    }
}

TEST(InfoPlist, ReadsAndKeepsBinaryAndXML) {
    TempHome home;
    auto app = ClaudeAppBundle::create(home.path());
    auto xml = InfoPlist::load(app.infoPlist());
    ASSERT_TRUE(xml.ok());
    EXPECT_FALSE(xml->isBinary());
    EXPECT_EQ(xml->string("CFBundleShortVersionString"), "1.2.3");

    // The same dictionary in binary form.
    plist_t dict = plist_new_dict();
    // The dictionary takes over the nodes set into it, so freeing dict at the end frees them too.
    plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string("4.5"));
    plist_dict_set_item(dict, "CFBundleVersion", plist_new_uint(7));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bin, &length);
    // The length is passed because a binary list holds zero bytes, which would end a plain C
    // string early. The string copies the buffer, so that can be freed right after.
    spit(app.infoPlist(), std::string(bin, length));
    plist_to_bin_free(bin);
    plist_free(dict);

    auto binary = InfoPlist::load(app.infoPlist());
    ASSERT_TRUE(binary.ok());
    EXPECT_TRUE(binary->isBinary());
    EXPECT_EQ(binary->string("CFBundleShortVersionString"), "4.5");
    EXPECT_FALSE(binary->string("CFBundleVersion")); // not a string
    binary->setString("CFBundleIdentifier", "com.pellmoor.x");
    binary->remove("CFBundleVersion");
    // Removing a key that is absent does nothing, and the save that follows still succeeds.
    binary->remove("NotThere");
    ASSERT_TRUE(binary->save(app.infoPlist()).ok());
    // Loaded afresh from disk, to show that saving kept the binary form and didn't turn it into
    // XML.
    auto again = InfoPlist::load(app.infoPlist());
    EXPECT_TRUE(again->isBinary());
    EXPECT_EQ(again->string("CFBundleIdentifier"), "com.pellmoor.x");

    // The second text is a well-formed list, but its root is an array; load accepts only a
    // dictionary there.
    for (const std::string& bad : {std::string("not a plist"), std::string("<plist><array/></plist>")}) {
        spit(app.infoPlist(), bad);
        EXPECT_FALSE(InfoPlist::load(app.infoPlist()).ok());
    }
    EXPECT_FALSE(InfoPlist::load(home.path() / "none.plist").ok());
}

// A binary list whose string is not of the kind its type byte says reads, but libplist writes it
// back in a form it cannot read: the file is then left as it was, never replaced by that.
TEST(InfoPlist, NeverWritesAListItCannotReadBack) {
    TempHome home;
    const std::string original =
        slurp(fs::path(AMBERVALE_SOURCE_DIR) / "fuzz/corpus/InfoPlist/string-type-mismatch.bplist");
    const fs::path file = home.path() / "Info.plist";
    spit(file, original);
    auto plist = InfoPlist::load(file);
    ASSERT_TRUE(plist.ok());
    plist->setString("CFBundleName", "Claude work");
    // Either outcome of save passes. What must hold is the state of the file: readable after a
    // success, byte for byte the same after a failure.
    if (plist->save(file).ok())
        EXPECT_TRUE(InfoPlist::load(file).ok());
    else
        EXPECT_EQ(slurp(file), original);
}

TEST(Icons, PNGAndICNSRoundTrip) {
    // Six RGBA pixels, 24 bytes. The third is blue with alpha 0 and others are partly transparent,
    // so a codec that multiplied colours by alpha would lose values here and fail the exact
    // comparison.
    Bitmap bitmap{3, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 8, 7, 6, 1, 2, 3, 4, 200, 100, 50, 25}};
    auto decoded = decodePNG(encodePNG(bitmap));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, bitmap);

    IconImage icon{{{"ic07", bitmap}, {"ic08", *decodePNG(makePNG(4, 4, 10, 20, 30))}}};
    auto read = readICNS(writeICNS(icon));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, icon);

    // A valid image from which damaged containers are made. Cutting the container to 20 bytes
    // leaves its header promising more than is there, while the truncated PNG is shortened before
    // it is wrapped, so the damage lies inside the entry.
    const std::string png = makePNG(2, 2, 1, 2, 3);
    struct Case {
        const char* label;
        std::string bytes;
    } bad[] = {
        {"empty", ""},
        {"wrong magic", "abcd" + std::string(4, '\0')},
        {"length beyond the data", makeICNS(png).substr(0, 20)},
        {"entry longer than the file", "icns\0\0\0\x10"
                                       "ic07\0\0\xff\xff"},
        {"no PNG inside", makeICNS("\x01\x02\x03\x04", "is32")},
        {"truncated PNG", makeICNS(png.substr(0, png.size() - 10))},
    };
    // A view with an explicit size is passed, so zero bytes in the data don't shorten it.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(readICNS(std::string_view(c.bytes.data(), c.bytes.size())).ok());
    }
    // The right signature alone is not enough; the chunks after it must parse as well.
    EXPECT_FALSE(decodePNG("\x89PNG\r\n\x1a\n garbage").ok());
}

TEST(Icons, HueRotationKeepsGreysAlphaAndLuminance) {
    // The pixels are an opaque grey, an orange with alpha 200, a fully transparent black and a
    // green. A turn by 0 must return the very same bytes, with no rounding drift.
    Bitmap b{4, 1, {128, 128, 128, 255, 217, 119, 87, 200, 0, 0, 0, 0, 10, 200, 30, 255}};
    EXPECT_EQ(hueRotated(b, 0), b);
    // The angle is in radians, so 210 degrees are converted first.
    Bitmap turned = hueRotated(b, 210 * M_PI / 180);
    EXPECT_EQ(std::vector<uint8_t>(turned.rgba.begin(), turned.rgba.begin() + 4),
              (std::vector<uint8_t>{128, 128, 128, 255}));
    EXPECT_EQ(turned.rgba[7], 200); // alpha untouched
    EXPECT_NE(std::vector<uint8_t>(turned.rgba.begin() + 4, turned.rgba.begin() + 7),
              std::vector<uint8_t>(b.rgba.begin() + 4, b.rgba.begin() + 7));
    // The index is the byte offset of a pixel's red value, so 4 means the second pixel. The
    // weights add up to 1; for 217, 119, 87 the sum is about 137.6, and the turned pixel may
    // differ by 2 as its channels are whole bytes.
    auto luma = [](const Bitmap& x, size_t i) {
        return 0.213 * x.rgba[i] + 0.715 * x.rgba[i + 1] + 0.072 * x.rgba[i + 2];
    };
    EXPECT_NEAR(luma(turned, 4), luma(b, 4), 2.0);
    // A full turn comes back (within rounding).
    Bitmap full = hueRotated(b, 2 * M_PI);
    for (size_t i = 0; i < b.rgba.size(); ++i)
        EXPECT_NEAR(full.rgba[i], b.rgba[i], 1);
}

TEST(DesktopEntries, RegisterRefreshAndRemove) {
    TempHome home;
    DesktopEntries entries(paths().dataHome / "applications");
    // Blanks, a percent sign and quotes in the folder name force the Exec line through its quoting
    // and escaping.
    auto app = ClaudeAppBundle::create(home.path() / "odd %dir \"q\"");
    ASSERT_TRUE(entries.registerApp(app.path()).ok());
    const fs::path entry = entries.entryPath(app.path());
    // The file name carries the bundle identifier, not the path, which is why registering the same
    // app again refreshes one file.
    EXPECT_EQ(entry.filename(), "veltrane-com.anthropic.claudefordesktop.desktop");
    std::string text = slurp(entry);
    EXPECT_NE(text.find("Exec=" + desktopExecArgument(app.executable().string()) + "\n"), std::string::npos);
    EXPECT_NE(text.find("Icon="), std::string::npos);
    ASSERT_TRUE(entries.registerApp(app.path()).ok()); // refreshed, not doubled
    size_t count = 0;
    // The comparison adds 1 for a .desktop file and 0 for anything else in the folder.
    for (const auto& e : fs::directory_iterator(paths().dataHome / "applications"))
        count += e.path().extension() == ".desktop";
    EXPECT_EQ(count, 1u);

    // Another bundle's entry stays when this one is removed.
    auto other = ClaudeAppBundle::create(home.path() / "other", "1.0", "Other.app");
    auto info = InfoPlist::load(other.infoPlist());
    // The second bundle needs an identifier of its own, since entries are named by it; with the
    // same one both apps would share a file and the removal below would prove nothing.
    info->setString("CFBundleIdentifier", "com.pellmoor.other");
    ASSERT_TRUE(info->save(other.infoPlist()).ok());
    ASSERT_TRUE(entries.registerApp(other.path()).ok());
    ASSERT_TRUE(entries.unregisterApp(app.path()).ok());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(fs::exists(entries.entryPath(other.path())));
    // Removing an entry that is already gone succeeds, while registering a bundle that doesn't
    // exist is an error.
    EXPECT_TRUE(entries.unregisterApp(app.path()).ok());
    EXPECT_FALSE(entries.registerApp(home.path() / "Nothing.app").ok());
}

// Two layers of escaping are applied. Inside quotes a dollar, backtick, quote or backslash gets a
// backslash, then the value's own string rule doubles each backslash: $ ends up as \\$ and a
// single backslash as four. A percent sign is doubled without needing quotes.
TEST(DesktopEntries, ExecQuoting) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/usr/bin/x", "/usr/bin/x"},
        {"/a b/x", "\"/a b/x\""},
        {"/100%/x", "/100%%/x"},
        {"/a \"q\" $HOME `x`", "\"/a \\\\\"q\\\\\" \\\\$HOME \\\\`x\\\\`\""},
        {"/back\\slash", "\"/back\\\\\\\\slash\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(desktopExecArgument(c.in), c.out);
    }
}

TEST(DesktopEntries, ExecArgumentsReadBackWhatIsWritten) {
    using Args = std::vector<std::string>;
    // An empty list and no list differ: an empty Exec parses to no arguments, an unclosed quote
    // fails to parse. Both leave no program. String escapes are undone before splitting, so \s
    // separates "/a" from "b". A field code standing alone yields no argument, while one inside a
    // word just vanishes from it.
    struct Case {
        const char* label;
        std::string exec;
        std::optional<Args> args;
        std::optional<std::string> program;
    } cases[] = {
        {"plain with a field code", "/usr/bin/x %u", Args{"/usr/bin/x"}, "/usr/bin/x"},
        {"field code inside a word", "x --open=%U -n", Args{"x", "--open=", "-n"}, "x"},
        {"doubled percent", "/100%%/x %F", Args{"/100%/x"}, "/100%/x"},
        {"quoted with escapes", "\"/a \\\\\"q\\\\\" \\\\$HOME\" %u", Args{"/a \"q\" $HOME"}, "/a \"q\" $HOME"},
        {"string escape for a space separates", "/a\\sb", Args{"/a", "b"}, "/a"},
        {"env before the program", "env A=1 B=2 /opt/b/browser %u", Args{"env", "A=1", "B=2", "/opt/b/browser"},
         "/opt/b/browser"},
        {"only env", "env A=1", Args{"env", "A=1"}, std::nullopt},
        {"empty", "", Args{}, std::nullopt},
        {"unclosed quote", "\"/a b", std::nullopt, std::nullopt},
        {"reserved outside quotes", "/bin/sh -c a;b", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto args = desktopExecArguments(c.exec);
        EXPECT_EQ(args.ok(), c.args.has_value());
        if (args.ok() && c.args) {
            EXPECT_EQ(*args, *c.args);
        }
        // The program is the first argument, except that a leading env and its NAME=value words
        // are passed over; "env A=1" therefore has none.
        EXPECT_EQ(desktopExecProgram(c.exec), c.program);
    }
    // Writing and reading must be inverses: each path is quoted, given a field code as a real
    // entry has, and must come back unchanged.
    for (const char* path : {"/usr/bin/x", "/a b/x", "/100%/x", "/a b/100%", "/a \"q\" $HOME `x`", "/back\\slash"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(desktopExecProgram(desktopExecArgument(path) + " %u"), std::string(path));
    }
}

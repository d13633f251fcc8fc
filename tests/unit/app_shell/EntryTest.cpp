// The application entry's pure parts: the command line, the instance socket's request lines, where a
// handed link goes, and the standalone-window table.

#include "app/shell/SingleInstance.h"
#include "app/shell/StartArguments.h"
#include "app/shell/UrlRouting.h"
#include "app/widgets/shared/Windows.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

using namespace ambervale::app;

// The tests hand plain values to the entry's functions and compare whole results, so an unexpected
// extra value fails as surely as a wrong one. Argument vectors become a StartArguments, requests
// are encoded to a line and parsed back, and links run through recording callbacks whose order is
// checked along with the routes. The window test is the one with lasting state: Windows keeps its
// table between calls, so each step there builds on the one before and the end must close what was
// opened.
TEST(StartArguments, OptionsLinksAndTheirEdges) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // Fields a row leaves out keep their defaults and are compared too, so {} demands that
        // nothing was recognised. In the row "--snapshot --show --snapshot b" the first option
        // takes "--show" as its folder, and that same word is still read as an option whose value
        // is the second "--snapshot".
        StartArguments expected;
    } cases[] = {
        {"nothing", {}, {}},
        {"a link from the desktop entry", {"claude://login?code=1"}, {.urls = {"claude://login?code=1"}}},
        {"snapshot folder", {"--snapshot", "/tmp/x"}, {.snapshotFolder = "/tmp/x"}},
        {"snapshot last is normal mode", {"--snapshot"}, {}},
        {"the first snapshot decides, even an option-like folder",
         {"--snapshot", "--show", "--snapshot", "b"},
         {.snapshotFolder = "--show", .show = "--snapshot"}},
        {"show and links around it",
         {"ambervale://join", "--show", "sessions", "veltrane://x"},
         {.show = "sessions", .urls = {"ambervale://join", "veltrane://x"}}},
        {"option values and plain words are no links",
         {"--pretend-version", "1.2:3", "word", "-platform", "xcb", ":0", "9p:x"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StartArguments::parse(c.arguments), c.expected);
    }
}

TEST(InstanceRequest, LinesRoundTripAndStrangersAreRefused) {
    const InstanceRequest open{.kind = InstanceRequest::Kind::open, .urls = {"claude://a", "x:y"}};
    const InstanceRequest bare{.kind = InstanceRequest::Kind::open, .urls = {}};
    const InstanceRequest quit{.kind = InstanceRequest::Kind::quit, .urls = {}};
    const InstanceRequest show{.kind = InstanceRequest::Kind::show, .urls = {}, .show = "settings"};
    for (const auto& request : {open, bare, quit, show}) {
        const std::string line = request.encode();
        // The newline ends a request on the socket and parse expects the line without it, hence
        // the cut of one character below.
        ASSERT_EQ(line.back(), '\n');
        auto parsed = InstanceRequest::parse(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(parsed.ok()) << line;
        EXPECT_EQ(*parsed, request);
    }
    // The loop runs to maxURLs inclusive, one link over the limit: with a limit of 3 the array
    // would hold 4.
    std::string many = "{\"open\":[";
    for (std::size_t i = 0; i <= InstanceRequest::maxURLs; ++i)
        many += std::string(i ? "," : "") + "\"a:b\"";
    many += "]}";
    // A request names exactly one kind, quit only as true, open only as an array of strings, and
    // show only as a short id without capitals, dots or slashes. In the overlong open line the
    // filler alone reaches maxLine, so the JSON around it goes past.
    for (const std::string& bad :
         {std::string("not json"), std::string("[]"), std::string("{\"quit\":false}"), std::string("{\"open\":[1]}"),
          std::string("{\"open\":[],\"quit\":true}"), std::string("{\"open\":\"claude://a\"}"), many,
          "{\"open\":[\"" + std::string(InstanceRequest::maxLine, 'a') + "\"]}", std::string("{\"show\":\"\"}"),
          std::string("{\"show\":\"../x\"}"), std::string("{\"show\":\"Settings\"}"), std::string("{\"show\":1}"),
          std::string("{\"show\":\"settings\",\"quit\":true}"),
          "{\"show\":\"" + std::string(InstanceRequest::maxShowID + 1, 'a') + "\"}"}) {
        SCOPED_TRACE(bad.substr(0, 60));
        EXPECT_FALSE(InstanceRequest::parse(bad).ok());
    }
}

TEST(UrlRouting, ReturnLinksFirstThenTheRelayThenNothing) {
    std::vector<std::string> calls;
    UrlHandlers handlers{
        .returnLinks =
            [&](const QUrl& url) {
                calls.push_back("return " + url.toString().toStdString());
                // True ends the routing for this link; false passes it on to the relay.
                return url.scheme() == "claude";
            },
        .relay =
            [&](const QUrl& url) {
                calls.push_back("relay " + url.toString().toStdString());
                return url.scheme() == "ambervale";
            },
        .openJoin = [&] { calls.push_back("join"); },
    };
    const auto routes =
        routeURLs({"claude://login", "ambervale://join", "https://x.example", "ambervale://j2"}, handlers);
    // The https link is refused by both callbacks and so dropped; a link the relay accepts counts
    // as pairing and also opens the join window.
    EXPECT_EQ(routes,
              (std::vector<UrlRoute>{UrlRoute::returnLink, UrlRoute::pairing, UrlRoute::dropped, UrlRoute::pairing}));
    EXPECT_EQ(calls,
              (std::vector<std::string>{"return claude://login", "return ambervale://join", "relay ambervale://join",
                                        "join", "return https://x.example", "relay https://x.example",
                                        "return ambervale://j2", "relay ambervale://j2", "join"}));
    EXPECT_EQ(routeURL(QUrl("no scheme"), handlers), UrlRoute::dropped);
}

TEST(Windows, OneWindowPerIdReusedUntilDestroyed) {
    int builds = 0;
    auto builder = [&](const char* text) {
        // The text is captured by value because the outer lambda's parameter is gone when the
        // inner one runs.
        return [&builds, text] {
            ++builds;
            return new QLabel(text);
        };
    };
    Windows::show("join", "Pair with Another Mac", builder("first"));
    Windows::show("join", "Other title", builder("second"));
    EXPECT_EQ(builds, 1) << "the second builder is never called";
    QWidget* join = Windows::find("join");
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->windowTitle(), "Pair with Another Mac");
    EXPECT_TRUE(join->isVisible());

    Windows::show("invite", "Invite a Mac", builder("invite"));
    // The list does not follow the order of opening: join came first.
    EXPECT_EQ(Windows::openIDs(), (std::vector<std::string>{"invite", "join"}));

    Windows::close("nothing here");
    Windows::close("join");
    // A closed window is deleted later, by a posted event, and no event loop runs here to deliver
    // it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Windows::find("join"), nullptr);
    EXPECT_EQ(Windows::openIDs(), (std::vector<std::string>{"invite"}));

    Windows::show("join", "Pair with Another Mac", builder("again"));
    // Counted are "first", "invite" and "again".
    EXPECT_EQ(builds, 3) << "a closed window is built afresh";
    EXPECT_NE(Windows::find("join"), nullptr);
    Windows::close("join");
    Windows::close("invite");
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Windows::openIDs().empty());
}

// fake-anthropic: a scripted Messages API on 127.0.0.1 for tests with the real Claude Code.
//
//   fake-anthropic [--script FILE] [--record FILE] [--port-file FILE]
//
// It binds port 0, prints "port N" on standard output and, with --port-file, writes N to that file
// (through a temporary file, so a reader never sees half a number). Every request is appended to the
// record file as one JSON line {"method", "path", "body"}.
//
// The script is read again for every request, so a test may change it while sessions run:
//   {"rules": [{"match": "ping", "steps": [[block, ...], [block, ...]]}, ...],
//    "default": [block, ...]}
// A block is {"text": "..."} or {"tool": "SendMessage", "input": {...}}. The conversation turn a
// request stands for is its last user message that holds text and no tool result;
// the first rule whose "match" occurs in that text answers, with the step numbered by how many
// assistant messages follow it. A rule whose steps are used up, and a request no rule matches,
// get the default blocks ("OK." when the script gives none). Requests that offer no tools (the
// side calls Claude Code makes for titles and the like) always get the default blocks.
//
// Usage: the script's "usage" object, when given, is the usage of every reply to a request that
// offers tools, in the Messages API's own form ("input_tokens", "output_tokens",
// "cache_creation_input_tokens", "cache_read_input_tokens", "cache_creation" with
// "ephemeral_5m_input_tokens" and "ephemeral_1h_input_tokens"). A streamed reply announces all of it
// but "output_tokens" (1 there) in message_start and the whole object in message_delta, as the API
// does. Other replies count 120 input and 25 output tokens. Every reply carries a "request-id" header.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

struct Options {
    std::string scriptPath;
    std::string recordPath;
    std::string portFile;
};

std::atomic<unsigned long> counter{0};
std::mutex recordLock;

std::string nextID(const char* prefix) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s_fake%016lu", prefix, ++counter);
    return buffer;
}

json loadScript(const std::string& path) {
    if (path.empty())
        return json::object();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    json script = json::parse(text.str(), nullptr, false);
    if (script.is_discarded() || !script.is_object()) {
        std::cerr << "fake-anthropic: script " << path << " is not a JSON object\n";
        return json::object();
    }
    return script;
}

// The text of one message's content: a string, or the text blocks of an array.
std::string textOf(const json& content, bool& hasText) {
    hasText = false;
    if (content.is_string()) {
        hasText = true;
        return content.get<std::string>();
    }
    std::string out;
    if (!content.is_array())
        return out;
    for (const auto& block : content) {
        if (block.is_object() && block.value("type", "") == "text" && block.contains("text") &&
            block["text"].is_string()) {
            hasText = true;
            out += block["text"].get<std::string>();
            out += "\n";
        }
    }
    return out;
}

// The blocks to answer a request with.
json chooseBlocks(const json& request, const json& script) {
    json fallback = script.contains("default") && script["default"].is_array() ? script["default"]
                                                                               : json::array({json{{"text", "OK."}}});
    const bool offersTools = request.contains("tools") && request["tools"].is_array() && !request["tools"].empty();
    if (!offersTools || !request.contains("messages") || !request["messages"].is_array())
        return fallback;
    const json& messages = request["messages"];
    std::string turnText;
    std::size_t assistantAfter = 0;
    bool found = false;
    for (std::size_t i = messages.size(); i-- > 0;) {
        const json& m = messages[i];
        if (!m.is_object())
            continue;
        const std::string role = m.value("role", "");
        if (role == "assistant") {
            ++assistantAfter;
            continue;
        }
        if (role != "user")
            continue;
        // A tool result comes back as a user message, sometimes with a short text beside it; it
        // continues the turn rather than starting one.
        const json content = m.value("content", json());
        bool toolResult = false;
        if (content.is_array())
            for (const auto& block : content)
                if (block.is_object() && block.value("type", "") == "tool_result")
                    toolResult = true;
        bool hasText = false;
        std::string text = textOf(content, hasText);
        if (!toolResult && hasText) {
            turnText = std::move(text);
            found = true;
            break;
        }
    }
    if (!found || !script.contains("rules") || !script["rules"].is_array())
        return fallback;
    for (const auto& rule : script["rules"]) {
        if (!rule.is_object() || !rule.contains("match") || !rule["match"].is_string())
            continue;
        if (turnText.find(rule["match"].get<std::string>()) == std::string::npos)
            continue;
        const json steps = rule.value("steps", json::array());
        if (steps.is_array() && assistantAfter < steps.size() && steps[assistantAfter].is_array())
            return steps[assistantAfter];
        return fallback;
    }
    return fallback;
}

// Content blocks in the Messages API's own form.
json contentOf(const json& blocks) {
    json content = json::array();
    for (const auto& block : blocks) {
        if (block.contains("tool")) {
            content.push_back({{"type", "tool_use"},
                               {"id", nextID("toolu")},
                               {"name", block["tool"]},
                               {"input", block.value("input", json::object())}});
        } else {
            content.push_back({{"type", "text"}, {"text", block.value("text", std::string())}});
        }
    }
    return content;
}

std::string stopReasonOf(const json& content) {
    for (const auto& block : content)
        if (block["type"] == "tool_use")
            return "tool_use";
    return "end_turn";
}

json usage(int input, int output) {
    return {{"input_tokens", input},
            {"output_tokens", output},
            {"cache_creation_input_tokens", 0},
            {"cache_read_input_tokens", 0}};
}

// The usage of the reply to `request`: the script's, for requests that offer tools.
json usageFor(const json& request, const json& script) {
    const bool offersTools = request.contains("tools") && request["tools"].is_array() && !request["tools"].empty();
    if (offersTools && script.contains("usage") && script["usage"].is_object())
        return script["usage"];
    return usage(120, 25);
}

void event(std::string& out, const char* name, const json& data) {
    out += "event: ";
    out += name;
    out += "\ndata: ";
    out += data.dump();
    out += "\n\n";
}

std::string streamOf(const json& content, const std::string& model, const json& replyUsage) {
    std::string out;
    json startUsage = replyUsage;
    startUsage["output_tokens"] = 1;
    json message = {{"id", nextID("msg")},      {"type", "message"},        {"role", "assistant"},
                    {"model", model},           {"content", json::array()}, {"stop_reason", nullptr},
                    {"stop_sequence", nullptr}, {"usage", startUsage}};
    event(out, "message_start", {{"type", "message_start"}, {"message", message}});
    int index = 0;
    for (const auto& block : content) {
        if (block["type"] == "tool_use") {
            json start = block;
            start["input"] = json::object();
            event(out, "content_block_start",
                  {{"type", "content_block_start"}, {"index", index}, {"content_block", start}});
            event(out, "content_block_delta",
                  {{"type", "content_block_delta"},
                   {"index", index},
                   {"delta", {{"type", "input_json_delta"}, {"partial_json", block["input"].dump()}}}});
        } else {
            event(out, "content_block_start",
                  {{"type", "content_block_start"},
                   {"index", index},
                   {"content_block", {{"type", "text"}, {"text", ""}}}});
            event(out, "content_block_delta",
                  {{"type", "content_block_delta"},
                   {"index", index},
                   {"delta", {{"type", "text_delta"}, {"text", block["text"]}}}});
        }
        event(out, "content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
        ++index;
    }
    event(out, "message_delta",
          {{"type", "message_delta"},
           {"delta", {{"stop_reason", stopReasonOf(content)}, {"stop_sequence", nullptr}}},
           {"usage", replyUsage}});
    event(out, "message_stop", {{"type", "message_stop"}});
    return out;
}

void record(const Options& options, const httplib::Request& request) {
    if (options.recordPath.empty())
        return;
    json body = json::parse(request.body, nullptr, false);
    json line = {{"method", request.method}, {"path", request.path}};
    line["body"] = body.is_discarded() ? json(request.body) : body;
    std::lock_guard guard(recordLock);
    std::ofstream out(options.recordPath, std::ios::app);
    out << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

void writePortFile(const std::string& path, int port) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << port << "\n";
    }
    std::rename(temp.c_str(), path.c_str());
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--script")
            options.scriptPath = argv[i + 1];
        else if (flag == "--record")
            options.recordPath = argv[i + 1];
        else if (flag == "--port-file")
            options.portFile = argv[i + 1];
        else {
            std::cerr << "fake-anthropic: unknown option " << flag << "\n";
            return 2;
        }
    }

    httplib::Server server;
    server.Post("/v1/messages", [&](const httplib::Request& request, httplib::Response& response) {
        record(options, request);
        json body = json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            response.status = 400;
            response.set_content(R"({"type":"error","error":{"type":"invalid_request_error","message":"bad JSON"}})",
                                 "application/json");
            return;
        }
        const json script = loadScript(options.scriptPath);
        const json content = contentOf(chooseBlocks(body, script));
        const json replyUsage = usageFor(body, script);
        const std::string model = body.value("model", std::string("claude-fake"));
        response.set_header("request-id", nextID("req"));
        if (body.value("stream", false)) {
            response.set_header("Cache-Control", "no-cache");
            response.set_content(streamOf(content, model, replyUsage), "text/event-stream");
            return;
        }
        json message = {{"id", nextID("msg")},      {"type", "message"},  {"role", "assistant"},
                        {"model", model},           {"content", content}, {"stop_reason", stopReasonOf(content)},
                        {"stop_sequence", nullptr}, {"usage", replyUsage}};
        response.set_content(message.dump(), "application/json");
    });
    server.Post("/v1/messages/count_tokens", [&](const httplib::Request& request, httplib::Response& response) {
        record(options, request);
        response.set_content(R"({"input_tokens":120})", "application/json");
    });
    // Anything else Claude Code asks at start (feature flags, account details, metrics) gets an empty
    // object, which it treats as "nothing to report".
    auto other = [&](const httplib::Request& request, httplib::Response& response) {
        record(options, request);
        response.set_content("{}", "application/json");
    };
    server.Get(".*", other);
    server.Post(".*", other);
    server.Put(".*", other);

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "fake-anthropic: cannot bind 127.0.0.1\n";
        return 1;
    }
    if (!options.portFile.empty())
        writePortFile(options.portFile, port);
    std::cout << "port " << port << std::endl;
    server.listen_after_bind();
    return 0;
}

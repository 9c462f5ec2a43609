#pragma once

// Readers of the runner's reports for end-to-end tests that cannot compare
// whole bytes (cases beside each other finish in any order): the console
// report's parts, a JSON line's fields, the JUnit document's cases.
#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The console report's parts: the result lines (in the order written), the
// failure blocks by name, the failures list and what follows it.
struct ConsoleReport {
    std::vector<std::string> results;
    std::map<std::string, std::string> blocks;
    std::string tail;
};

inline ConsoleReport parse_console(const std::string& out, const std::string& result_marker) {
    ConsoleReport report;
    const std::size_t failures = out.find("\nfailures:\n\n---- ");
    std::size_t at = 0;
    while (at < (failures == std::string::npos ? out.size() : failures)) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        if (line.find(result_marker) != std::string::npos) report.results.push_back(line);
        at = end + 1;
    }
    if (failures == std::string::npos) return report;
    at = failures + std::string("\nfailures:\n\n").size();
    const std::size_t list = out.find("\n\nfailures:\n    ", at);
    while (at < list) {
        const std::size_t head_end = out.find(" stdout ----\n", at);
        const std::string name = out.substr(at + 5, head_end - at - 5);
        const std::size_t body = head_end + std::string(" stdout ----\n").size();
        std::size_t next = out.find("\n---- ", body);
        if (next == std::string::npos || next > list) next = list;
        report.blocks[name] = out.substr(body, next - body);
        at = next + 1;
    }
    report.tail = out.substr(list);
    return report;
}

inline std::string sorted_lines(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const auto& line : lines) joined += line + "\n";
    return joined;
}

inline std::string json_field(const std::string& line, const std::string& field) {
    const std::string key = "\"" + field + "\": \"";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return {};
    std::string value;
    for (std::size_t i = at + key.size(); i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
            value += line[i] == 'n' ? '\n' : line[i];
        } else {
            value += line[i];
        }
    }
    return value;
}

// A small reader of the JUnit document: whether it is well-formed XML (tags
// nest, attributes are quoted, text holds only known entities), and each
// test case's failure and decoded output.
struct JunitCase {
    bool failed = false;
    std::string message;  // the failure's, when it gives one
    std::string output;
};

struct JunitDocument {
    bool well_formed = false;
    std::map<std::string, std::string> suite;  // the testsuite's attributes
    std::map<std::string, JunitCase> cases;
};

inline JunitDocument read_junit(const std::string& text) {
    JunitDocument document;
    std::vector<std::string> open;
    std::optional<std::string> current_case;
    bool in_output = false;
    std::size_t at = 0;
    const auto decode_entity = [&](std::string& into) {
        static const std::map<std::string, std::string> entities = {{"&#xA;", "\n"}, {"&amp;", "&"},   {"&lt;", "<"},
                                                                    {"&gt;", ">"},   {"&quot;", "\""}, {"&apos;", "'"}};
        for (const auto& [entity, decoded] : entities) {
            if (text.compare(at, entity.size(), entity) == 0) {
                into += decoded;
                at += entity.size();
                return true;
            }
        }
        return false;
    };
    while (at < text.size()) {
        if (text.compare(at, 5, "<?xml") == 0) {
            const std::size_t end = text.find("?>", at);
            if (end == std::string::npos || at != 0) return document;
            at = end + 2;
        } else if (text.compare(at, 9, "<![CDATA[") == 0) {
            const std::size_t end = text.find("]]>", at);
            if (end == std::string::npos) return document;
            if (in_output && current_case) document.cases[*current_case].output += text.substr(at + 9, end - at - 9);
            at = end + 3;
        } else if (text.compare(at, 2, "</") == 0) {
            const std::size_t end = text.find('>', at);
            if (end == std::string::npos || open.empty() || open.back() != text.substr(at + 2, end - at - 2)) {
                return document;
            }
            if (open.back() == "testcase") current_case.reset();
            if (open.back() == "system-out") in_output = false;
            open.pop_back();
            at = end + 1;
        } else if (text[at] == '<') {
            std::size_t end = at + 1;
            while (end < text.size() && text[end] != ' ' && text[end] != '>' && text[end] != '/') ++end;
            const std::string name = text.substr(at + 1, end - at - 1);
            std::map<std::string, std::string> attributes;
            for (;;) {
                while (end < text.size() && text[end] == ' ') ++end;
                if (end >= text.size()) return document;
                if (text[end] == '>' || text.compare(end, 2, "/>") == 0) break;
                const std::size_t equals = text.find("=\"", end);
                const std::size_t close = equals == std::string::npos ? equals : text.find('"', equals + 2);
                if (close == std::string::npos) return document;
                attributes[text.substr(end, equals - end)] = text.substr(equals + 2, close - equals - 2);
                end = close + 1;
            }
            const bool empty = text[end] == '/';
            if (name == "testsuite") document.suite = attributes;
            if (name == "testcase") {
                document.cases[attributes["name"]];
                if (!empty) current_case = attributes["name"];
            }
            if (name == "failure" && current_case) {
                document.cases[*current_case].failed = true;
                document.cases[*current_case].message = attributes["message"];
            }
            if (name == "system-out" && !empty) in_output = true;
            if (!empty) open.push_back(name);
            at = end + (empty ? 2 : 1);
        } else if (text[at] == '&') {
            std::string decoded;
            if (!decode_entity(decoded)) return document;
            if (in_output && current_case) document.cases[*current_case].output += decoded;
        } else if (text[at] == '\n' && at + 1 == text.size()) {
            ++at;
        } else {
            return document;  // no text of its own between tags
        }
    }
    document.well_formed = open.empty();
    return document;
}

}  // namespace testsupport

/*
 * Parses an argument list against a table of option definitions and renders the same table as help
 * text. The parser files each occurrence under the index of its matching definition, so the
 * occurrence lists stay parallel to the table, and the ParsedOptions queries depend on that
 * pairing. An unknown option or a missing or unwanted argument ends the walk at once, while
 * repeats are checked only after all arguments are read. With several mistakes on one line, a
 * repeat is therefore reported last.
 */
#include "cli/options.hpp"

#include <utility>

#include "base/escape.hpp"
#include "base/utf8.hpp"

namespace testrun {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::size_t kDescriptionColumn = 24;
// With the 24-column indent, a packed row ends at column 78 at the latest; a single longer word is
// left whole and runs past it.
constexpr std::size_t kDescriptionWidth = 54;

// Widths are counted in characters, so a multi-byte character counts once.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if (!is_utf8_continuation(c)) {
            ++count;
        }
    }
    return count;
}

// The bytes of the character starting at `pos`, so that an unknown
// non-ASCII short option is named whole in its message.
std::string_view char_at(std::string_view text, std::size_t pos) {
    // The first byte is taken unconditionally, so even a stray continuation byte moves the caller
    // forward and its loop ends. `pos` must lie inside the text.
    std::size_t end = pos + 1;
    while (end < text.size() && is_utf8_continuation(text[end])) {
        ++end;
    }
    return text.substr(pos, end - pos);
}

bool matches(const OptionDefinition& definition, std::string_view name) {
    if (definition.long_name.has_value() && *definition.long_name == name) {
        return true;
    }
    return name.size() == 1 && definition.short_name.has_value() && *definition.short_name == name.front();
}

// Only an exact name matches, with no abbreviations. The index returned also addresses the
// occurrence list of that definition.
std::optional<std::size_t> find_long(std::span<const OptionDefinition> definitions, std::string_view name) {
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        if (definitions[i].long_name.has_value() && *definitions[i].long_name == name) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> find_short(std::span<const OptionDefinition> definitions, std::string_view name) {
    // Short names are single bytes, so a multi-byte character handed over by char_at is never
    // found.
    if (name.size() != 1) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        if (definitions[i].short_name.has_value() && *definitions[i].short_name == name.front()) {
            return i;
        }
    }
    return std::nullopt;
}

OptionError unrecognized(std::string_view name) { return {"Unrecognized option: '" + shown_on_one_line(name) + "'"}; }
OptionError missing_argument(std::string_view name) {
    return {"Argument to option '" + shown_on_one_line(name) + "' missing"};
}
OptionError takes_no_argument(std::string_view name) {
    return {"Option '" + shown_on_one_line(name) + "' does not take an argument"};
}

// The help text as rows: one or more per non-empty line, words packed
// greedily up to the description width.
std::vector<std::string> description_rows(std::string_view help) {
    std::vector<std::string> rows;
    const auto first = help.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return rows;
    }
    // Trimming both ends first drops leading and trailing blank lines; the search from the end
    // cannot fail because a non-blank character is known to exist.
    help = help.substr(first, help.find_last_not_of(kWhiteSpace) - first + 1);
    while (!help.empty()) {
        const auto line_end = help.find('\n');
        std::string_view line = help.substr(0, line_end);
        help = line_end == std::string_view::npos ? std::string_view{} : help.substr(line_end + 1);

        std::string row;
        std::size_t row_width = 0;
        // Tells the first word of a line, which is placed without a width check, from later ones.
        // It stays false for a blank line, which then yields no row.
        bool line_has_words = false;
        while (true) {
            const auto word_start = line.find_first_not_of(kWhiteSpace);
            if (word_start == std::string_view::npos) {
                break;
            }
            line.remove_prefix(word_start);
            const auto word_end = line.find_first_of(kWhiteSpace);
            const std::string_view word = line.substr(0, word_end);
            line = word_end == std::string_view::npos ? std::string_view{} : line.substr(word_end);

            const std::size_t width = char_count(word);
            if (!line_has_words) {
                row.assign(word);
                row_width = width;
                line_has_words = true;
            } else if (row_width + 1 + width <= kDescriptionWidth) {
                // The extra 1 is the joining space: a row of width 50 accepts a three-character
                // word (50 + 1 + 3 = 54) but not a four-character one.
                row += ' ';
                row.append(word);
                row_width += 1 + width;
            } else {
                // The moved-from string is assigned anew right away, so nothing depends on what
                // the move left in it.
                rows.push_back(std::move(row));
                row.assign(word);
                row_width = width;
            }
        }
        if (line_has_words) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Lays out the names, then the description starting at the fixed column. In a table with short
// names, a long-only option gets four spaces, the width of "-x, ", so that the long names line up.
std::string usage_row(const OptionDefinition& definition, bool table_has_short_names) {
    std::string row = "    ";
    if (definition.short_name.has_value()) {
        row += '-';
        row += *definition.short_name;
        row += definition.long_name.has_value() ? ", " : " ";
    } else if (table_has_short_names) {
        row += "    ";
    }
    if (definition.long_name.has_value()) {
        row += "--";
        row.append(*definition.long_name);
        row += ' ';
    }
    if (definition.kind != OptionKind::Flag) {
        row.append(definition.hint);
    }

    const std::string indent(kDescriptionColumn, ' ');
    const std::size_t prefix_width = char_count(row);
    // The comparison is strict so that at least one space precedes the description: a prefix of 23
    // gets one space, while one of 24 pushes the description onto the next line.
    if (prefix_width < kDescriptionColumn) {
        row.append(kDescriptionColumn - prefix_width, ' ');
    } else {
        row += '\n';
        row += indent;
    }
    const auto rows = description_rows(definition.help);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            row += '\n';
            row += indent;
        }
        row += rows[i];
    }
    return row;
}

}  // namespace

// Expects exactly one occurrence list per definition, in the same order; this is not checked here,
// and find indexes one by the position in the other.
ParsedOptions::ParsedOptions(std::vector<OptionDefinition> definitions,
                             std::vector<std::vector<OptionOccurrence>> occurrences,
                             std::vector<std::string> free_arguments)
    : definitions_(std::move(definitions)),
      occurrences_(std::move(occurrences)),
      free_arguments_(std::move(free_arguments)) {}

// Null means the table has no such name, whereas an empty list means the option is defined but was
// not given. The pointer refers into this object and must not outlive it.
const std::vector<OptionOccurrence>* ParsedOptions::find(std::string_view name) const {
    for (std::size_t i = 0; i < definitions_.size(); ++i) {
        if (matches(definitions_[i], name)) {
            return &occurrences_[i];
        }
    }
    return nullptr;
}

bool ParsedOptions::occurred(std::string_view name) const {
    const auto* found = find(name);
    return found != nullptr && !found->empty();
}

// Empty for an unknown name, an absent option and a flag that was given alike; occurred tells a
// given flag from the rest.
std::optional<std::string> ParsedOptions::value(std::string_view name) const {
    const auto* found = find(name);
    if (found == nullptr || found->empty()) {
        return std::nullopt;
    }
    return found->front().value;
}

std::vector<std::string> ParsedOptions::values(std::string_view name) const {
    std::vector<std::string> result;
    if (const auto* found = find(name)) {
        for (const auto& occurrence : *found) {
            if (occurrence.value.has_value()) {
                result.push_back(*occurrence.value);
            }
        }
    }
    return result;
}

Result<ParsedOptions, OptionError> parse_options(std::span<const OptionDefinition> definitions,
                                                 std::span<const std::string> args) {
    // Sized up front so that each definition has a list, even if nothing is ever added to it.
    std::vector<std::vector<OptionOccurrence>> occurrences(definitions.size());
    std::vector<std::string> free_arguments;

    // Shared by the main loop and take_next, so an argument consumed as a value is not examined
    // again as an option. A "--" taken as a value therefore does not end the options.
    std::size_t next = 0;
    // Takes the following argument as a value, whatever it looks like.
    auto take_next = [&]() -> std::optional<std::string> {
        if (next >= args.size()) {
            return std::nullopt;
        }
        return args[next++];
    };

    while (next < args.size()) {
        const std::string_view arg = args[next++];
        if (arg == "--") {
            // The separator itself is dropped and everything behind it is kept verbatim, even if
            // it starts with a dash.
            free_arguments.insert(free_arguments.end(), args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
            break;
        }
        // An empty argument and a lone "-" are free arguments. The size test comes first because
        // front() and the arg[1] below need the characters to exist. Parsing goes on, so options
        // may follow free arguments.
        if (arg.size() < 2 || arg.front() != '-') {
            free_arguments.emplace_back(arg);
            continue;
        }

        if (arg[1] == '-') {
            const std::string_view body = arg.substr(2);
            // Only the first equals sign splits: `--key=a=b` gives the name `key` and the value
            // `a=b`. `--key=` attaches an empty value, which counts as present, so the next
            // argument is not consumed.
            const auto equals = body.find('=');
            const std::string_view name = body.substr(0, equals);
            std::optional<std::string> attached;
            if (equals != std::string_view::npos) {
                attached.emplace(body.substr(equals + 1));
            }
            // "--h" means "-h": a one-character name is always a short name.
            const auto index = name.size() == 1 ? find_short(definitions, name) : find_long(definitions, name);
            if (!index.has_value()) {
                return Unexpected(unrecognized(name));
            }
            if (definitions[*index].kind == OptionKind::Flag) {
                // Even an empty attached value, as in `--flag=`, is refused.
                if (attached.has_value()) {
                    return Unexpected(takes_no_argument(name));
                }
                occurrences[*index].push_back({});
                continue;
            }
            if (!attached.has_value()) {
                attached = take_next();
                if (!attached.has_value()) {
                    return Unexpected(missing_argument(name));
                }
            }
            occurrences[*index].push_back({std::move(attached)});
            continue;
        }

        // A cluster is read character by character after the dash. If `a` is a flag and `b` takes
        // a value, `-abc` records `a` and then `b` with the value `c`. An equals sign is not
        // special here: `-b=c` gives the value `=c`.
        std::size_t pos = 1;
        while (pos < arg.size()) {
            const std::string_view name = char_at(arg, pos);
            pos += name.size();
            const auto index = find_short(definitions, name);
            if (!index.has_value()) {
                return Unexpected(unrecognized(name));
            }
            if (definitions[*index].kind == OptionKind::Flag) {
                occurrences[*index].push_back({});
                continue;
            }
            // The rest of the cluster, if any, is the value.
            std::optional<std::string> value;
            if (pos < arg.size()) {
                value.emplace(arg.substr(pos));
            } else {
                value = take_next();
                if (!value.has_value()) {
                    return Unexpected(missing_argument(name));
                }
            }
            occurrences[*index].push_back({std::move(value)});
            // Leaves the cluster only, since the value used up its remainder; the outer loop goes
            // on with the next argument.
            break;
        }
    }

    // Runs in table order, so of several repeated options the one defined first is reported. Flags
    // count too: `-qq` fails if `q` is a flag.
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        const auto& definition = definitions[i];
        if (definition.kind != OptionKind::RepeatableValue && occurrences[i].size() > 1) {
            // The long name is used even if the short one was typed. Reading the short name
            // otherwise relies on each definition having at least one name.
            const std::string name = definition.long_name.has_value() ? std::string(*definition.long_name)
                                                                      : std::string(1, *definition.short_name);
            return Unexpected(OptionError{"Option '" + name + "' given more than once"});
        }
    }

    return ParsedOptions(std::vector<OptionDefinition>(definitions.begin(), definitions.end()), std::move(occurrences),
                         std::move(free_arguments));
}

std::string usage_block(std::string_view brief, std::span<const OptionDefinition> definitions) {
    // Needs its own pass over the table, because one short name anywhere changes the padding of
    // rows already above it.
    bool table_has_short_names = false;
    for (const auto& definition : definitions) {
        table_has_short_names = table_has_short_names || definition.short_name.has_value();
    }
    std::string text(brief);
    text += "\n\nOptions:\n";
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += usage_row(definitions[i], table_has_short_names);
    }
    text += '\n';
    return text;
}

}  // namespace testrun

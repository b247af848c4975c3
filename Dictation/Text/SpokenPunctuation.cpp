/*
 * Walks the transcript token by token and swaps command phrases for their marks. Each token has a
 * lower-cased key without edge punctuation, used for the table lookup alone, while the output
 * takes the token itself. Two flags carry state from step to step: whether the next word gets a
 * capital, and whether the last thing written came from a command.
 */
#include "Dictation/Text/SpokenPunctuation.h"

#include "Dictation/Text/UnicodeText.h"

#include <map>
#include <vector>

namespace corvane {

namespace {

struct Command {
    std::u32string replacement;
    bool breaksLine = false;
};

const std::map<std::vector<std::u32string>, Command>& table()
{
    static const std::map<std::vector<std::u32string>, Command> commands {
        { { U"period" }, { U".", false } },
        { { U"comma" }, { U",", false } },
        { { U"colon" }, { U":", false } },
        { { U"question", U"mark" }, { U"?", false } },
        { { U"exclamation", U"point" }, { U"!", false } },
        { { U"new", U"line" }, { U"\n", true } },
        { { U"new", U"paragraph" }, { U"\n\n", true } },
    };
    return commands;
}

constexpr std::u32string_view attachSet = U".,!?;:";

bool endsSentence(const std::u32string& replacement)
{
    return replacement == U"." || replacement == U"?" || replacement == U"!";
}

} // namespace

std::string SpokenPunctuation::apply(std::string_view input)
{
    const auto tokens = text::splitAtSpaces(text::decode(input));
    std::vector<std::u32string> keys;
    for (const auto& token : tokens) {
        // «Period.» gives the key «period»; a token made of marks alone gives an empty key, which
        // matches no command.
        keys.push_back(text::lowered(text::trimmed(token, attachSet)));
    }

    std::u32string output;
    bool capitalizeNext = true;
    bool afterCommand = true;
    std::size_t i = 0;
    while (i < tokens.size()) {
        const Command* command = nullptr;
        std::size_t length = 0;
        for (std::size_t n : { std::size_t(2), std::size_t(1) }) {
            if (i + n > tokens.size()) {
                continue;
            }
            const std::vector<std::u32string> sequence(keys.begin() + long(i), keys.begin() + long(i + n));
            if (auto it = table().find(sequence); it != table().end()) {
                command = &it->second;
                length = n;
                break;
            }
        }
        if (command) {
            // Marks the transcript put after a word give way to the spoken one: «tomorrow, period»
            // becomes «tomorrow.». Right after another command nothing is removed, so the mark
            // from «period» survives a following «new line».
            if (!afterCommand) {
                while (!output.empty() && attachSet.find(output.back()) != std::u32string_view::npos) {
                    output.pop_back();
                }
            }
            output += command->replacement;
            capitalizeNext = command->breaksLine || endsSentence(command->replacement);
            afterCommand = true;
            i += length;
            continue;
        }
        // A command's mark is appended with no space before it; a word gets one unless it opens
        // the text or a line.
        if (!output.empty() && output.back() != U'\n') {
            output.push_back(U' ');
        }
        output += capitalizeNext ? text::capitalizedFirst(tokens[i]) : tokens[i];
        capitalizeNext = false;
        afterCommand = false;
        ++i;
    }
    return text::encode(output);
}

} // namespace corvane

/*
 * Turns a recipe text into a flat list of tokens whose blocks point at each other by index.
 * ParseRecipe() cuts the text at each semicolon and hands the piece to ParseToken(), which checks
 * its form without regard to its neighbours; ParseRecipe() then matches blocks with a stack. The
 * first failure ends the parse with a refusal, so a returned recipe has at least one token and no
 * open block.
 */
#include "simulator/Recipe.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace sim {
namespace {

// How many readings one reading token may take, and how many passes one loop:
// beyond them the instrument's memory for a report or a loop counter ends.
constexpr int MaxReadings = 9999;
constexpr int MaxLoopPasses = 60000;

// The cast matters: isdigit() is undefined for a negative char, which a byte above 127 can be.
bool Digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// Takes plain digits only, with no sign or blank. Nine digits reach at most 999,999,999, which
// fits an int, so from_chars() cannot overflow and its result needs no check. Leading zeros pass:
// "007" is 7.
std::optional<int> Number(std::string_view text, int lowest, int highest) {
    if (!Digits(text) || text.size() > 9)
        return std::nullopt;
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// Empty parts are kept, so "A,,1s" gives three and an empty text gives one; callers can rely on
// the size to find a missing or surplus argument. The parts are views into the given text.
std::vector<std::string_view> Arguments(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // After the last comma the length is huge, and substr() cuts it to what remains.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos)
            return parts;
        start = comma + 1;
    }
}

// One token without its ";"; nullopt when the instrument does not know it.
std::optional<RecipeToken> ParseToken(std::string_view text) {
    using Kind = RecipeToken::Kind;
    RecipeToken token;
    token.text = std::string(text);
    if (text.empty())
        return std::nullopt;
    const char head = text.front();
    const std::string_view rest = text.substr(1);

    if (text == "IPP+") {
        token.kind = Kind::IfCounting;
        return token;
    }
    if (text == "EL" || text == "EN" || text == "EP") {
        token.kind = text == "EL" ? Kind::Else : text == "EN" ? Kind::EndIf : Kind::EndLoop;
        return token;
    }
    switch (head) {
    case 'M':
        if (rest.size() != 1 || std::string_view("DPISTH").find(rest[0]) == std::string_view::npos)
            return std::nullopt;
        token.kind = Kind::Move;
        token.letter = rest[0];
        return token;
    case 'R': {
        // "RA,D,1s,1" splits here into "A", "D", "1s" and "1": tag A, mode D, 1000 ms, one
        // reading.
        const auto a = Arguments(rest);
        if (a.size() != 4 || a[0].size() != 1 || !std::isalpha(static_cast<unsigned char>(a[0][0])))
            return std::nullopt;
        if (a[1].size() != 1 || std::string_view("DPSR").find(a[1][0]) == std::string_view::npos)
            return std::nullopt;
        const auto time = ParseRecipeTime(a[2]);
        const auto count = Number(a[3], 1, MaxReadings);
        if (!time || !count)
            return std::nullopt;
        token.kind = Kind::Read;
        token.letter = a[0][0];
        token.mode = a[1][0];
        token.time = *time;
        token.count = *count;
        return token;
    }
    case 'T': {
        const auto a = Arguments(rest);
        if (a.size() != 2)
            return std::nullopt;
        const auto time = ParseRecipeTime(a[0]);
        const auto timer = Number(a[1], 1, 2);
        if (!time || !timer)
            return std::nullopt;
        token.kind = Kind::Timer;
        token.time = *time;
        token.number = *timer;
        return token;
    }
    case 'W': {
        const auto timer = Number(rest, 1, 2);
        if (!timer)
            return std::nullopt;
        token.kind = Kind::Wait;
        token.number = *timer;
        return token;
    }
    case 'X':
        if (rest.size() != 1 || !std::isalnum(static_cast<unsigned char>(rest[0])))
            return std::nullopt;
        token.kind = Kind::Checkpoint;
        token.letter = rest[0];
        return token;
    case 'P': {
        // Splits the whole token, not rest, so the first part is "PA" and its second letter is the
        // action. "PA,1,500,2s" means pump 1, 500 microlitres, 2000 ms.
        const auto a = Arguments(text);
        if (a.size() != 4 || a[0].size() != 2)
            return std::nullopt;
        const char action = a[0][1];
        const auto pump = Number(a[1], 1, 2);
        const auto time = ParseRecipeTime(a[3]);
        if (!pump || !time)
            return std::nullopt;
        token.number = *pump;
        token.time = *time;
        if (action == 'I') {
            // Checked for form and range but not stored in the token.
            if (!Number(a[2], 0, 1000000))
                return std::nullopt;
            token.kind = Kind::PumpInit;
            return token;
        }
        if (std::string_view("ADad").find(action) == std::string_view::npos)
            return std::nullopt;
        const auto volume = Number(a[2], 0, 1000000);
        if (!volume)
            return std::nullopt;
        token.kind = Kind::Pump;
        token.letter = action;
        token.microlitres = *volume;
        return token;
    }
    case 'G':
    case 'C':
        // Only the form of the name is checked; whether such a recipe exists is not known at this
        // point.
        if (!IsRecipeName(rest))
            return std::nullopt;
        token.kind = head == 'G' ? Kind::GoTo : Kind::Call;
        token.target = std::string(rest);
        return token;
    case 'L': {
        const auto passes = Number(rest, 1, MaxLoopPasses);
        if (!passes)
            return std::nullopt;
        token.kind = Kind::Loop;
        token.count = *passes;
        return token;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

bool IsRecipeName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
    });
}

std::optional<std::chrono::milliseconds> ParseRecipeTime(std::string_view text) {
    if (text.size() < 2)
        return std::nullopt;
    const char unit = text.back();
    // Zero is allowed, so "0s" is a valid time.
    const auto value = Number(text.substr(0, text.size() - 1), 0, 100000000);
    if (!value || (unit != 'm' && unit != 's'))
        return std::nullopt;
    // The long long factor is needed: the largest value in seconds gives 100,000,000,000 ms,
    // beyond a 32-bit int.
    return std::chrono::milliseconds(unit == 's' ? *value * 1000LL : *value);
}

std::variant<Recipe, RecipeRefusal> ParseRecipe(std::string_view text) {
    using Kind = RecipeToken::Kind;
    Recipe recipe;
    // Open blocks: index of IPP+ (or its EL) and of L.
    struct Open {
        std::size_t index;
        Kind kind;
    };
    // The innermost open block is last, and only that one may be continued or closed.
    std::vector<Open> open;
    std::size_t start = 0;
    int ordinal = 0;
    // Reads ordinal by reference, so the message carries the number of the token in hand, counted
    // from 1.
    const auto refuse = [&](std::string_view why, std::string_view token) {
        return RecipeRefusal{std::string(why) + " " + std::to_string(ordinal) + ": " +
                             std::string(token)};
    };
    while (true) {
        // Blanks are skipped only before a token. In "MD ;" the blank belongs to the token and
        // makes it bad, as does the empty token in "MD;;".
        while (start < text.size() && text[start] == ' ')
            ++start;
        if (start >= text.size())
            break;
        ++ordinal;
        const std::size_t end = text.find(';', start);
        // Without a semicolon this is the rest of the text, which the refusal then quotes.
        const std::string_view written = text.substr(start, end - start);
        if (end == std::string_view::npos)
            return refuse("Token not terminated", written);
        start = end + 1;
        auto token = ParseToken(written);
        if (!token)
            return refuse("Bad token", written);
        // The place this token will take once pushed. Until then its own partner is set through
        // token, while earlier tokens are reached through recipe.tokens.
        const std::size_t index = recipe.tokens.size();
        switch (token->kind) {
        case Kind::IfCounting:
        case Kind::Loop:
            open.push_back({index, token->kind});
            break;
        case Kind::Else:
            if (open.empty() || open.back().kind != Kind::IfCounting)
                return refuse("Unbalanced token", written);
            // EL takes the place of IPP+ on the stack, so EN links to EL and a second EL is
            // refused. In "IPP+;MD;EL;MP;EN;" token 0 gets partner 2 and token 2 gets partner 4.
            recipe.tokens[open.back().index].partner = index;
            open.back() = {index, Kind::Else};
            break;
        case Kind::EndIf:
            if (open.empty() ||
                (open.back().kind != Kind::IfCounting && open.back().kind != Kind::Else))
                return refuse("Unbalanced token", written);
            recipe.tokens[open.back().index].partner = index;
            open.pop_back();
            break;
        case Kind::EndLoop:
            // Blocks may nest but not cross: "L2;IPP+;EP;EN;" is refused at EP, because IPP+ is
            // innermost.
            if (open.empty() || open.back().kind != Kind::Loop)
                return refuse("Unbalanced token", written);
            recipe.tokens[open.back().index].partner = index;
            // A loop is linked both ways: in "L30;Rk,P,100m,10;EP;" L gets partner 2 and EP gets
            // partner 0.
            token->partner = open.back().index;
            open.pop_back();
            break;
        default:
            break;
        }
        recipe.tokens.push_back(std::move(*token));
    }
    if (!open.empty()) {
        // Every accepted token was pushed, so index plus one is its ordinal. The innermost block
        // is reported, by its EL if it has one.
        ordinal = static_cast<int>(open.back().index) + 1;
        return refuse("Block not closed", recipe.tokens[open.back().index].text);
    }
    // Reached when the text is empty or holds only blanks.
    if (recipe.tokens.empty())
        return RecipeRefusal{"Empty recipe"};
    return recipe;
}

} // namespace sim

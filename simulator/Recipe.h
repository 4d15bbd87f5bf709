#pragma once

// The instrument's side of the recipe language: a recipe text as "Define
// Recipe:" delivers it, parsed once into tokens with their blocks matched, so
// that what the instrument cannot run is refused at its definition and never
// runs differently from what the host meant.
//
//   MD;RA,D,1s,1;           move, then one 1 s current reading tagged A
//   T250m,2;W2;             a 250 ms pause on timer 2
//   Rx,R,100m,1;IPP+;RA,P,100m,10;EL;MD;RA,D,1s,1;EN;
//   L30;Rk,P,100m,10;EP;    a kinetic loop of 30 passes
//   PI,1,5,2s;X1;           initialise pump 1, then checkpoint "1"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sim {

struct RecipeToken {
    enum class Kind {
        Move,       // "M" letter
        Read,       // "R" tag "," mode "," time "," count
        Timer,      // "T" time "," timer
        Wait,       // "W" timer
        Checkpoint, // "X" letter or digit
        Pump,       // "PA", "PD", "Pa", "Pd" "," pump "," microlitres "," time
        PumpInit,   // "PI," pump "," speed "," time
        GoTo,       // "G" recipe
        Call,       // "C" recipe
        IfCounting, // "IPP+"
        Else,       // "EL"
        EndIf,      // "EN"
        Loop,       // "L" count
        EndLoop,    // "EP"
    };

    Kind kind = Kind::Move;
    std::string text; // the token as written, blanks before it removed
    char letter = 0;  // move letter, reading tag, checkpoint letter, pump action ('A','D','a','d')
    char mode = 0;    // reading mode: 'D' current, 'P' counts, 'S' presence, 'R' range
    std::chrono::milliseconds time{0};
    int count = 0;  // readings, loop passes
    int number = 0; // timer 1-2, pump 1-2
    int microlitres = 0;
    std::string target; // recipe of G and C
    // Matching tokens: IPP+ -> its EL (or EN), EL -> its EN, L -> its EP, EP -> its L.
    std::size_t partner = 0;
};

struct Recipe {
    std::vector<RecipeToken> tokens;
};

// Why a text was refused: the status text the instrument reports
// ("Bad token 4: RA,D,1x,1").
struct RecipeRefusal {
    std::string text;
};

// Parses a recipe text (the part of "Define Recipe:" between the name's ";"
// and the definition's final ";"). Every token must end with ";"; one or more
// blanks may follow a ";".
std::variant<Recipe, RecipeRefusal> ParseRecipe(std::string_view text);

// "250m" -> 250 ms, "6s" -> 6000 ms; nullopt for anything else.
std::optional<std::chrono::milliseconds> ParseRecipeTime(std::string_view text);

bool IsRecipeName(std::string_view name);

} // namespace sim

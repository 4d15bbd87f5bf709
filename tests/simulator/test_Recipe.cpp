// The instrument's side of the recipe language: every form the system writes
// is accepted, and what the instrument cannot run is refused at its
// definition with a text naming the token.

#include "RunTesting.h"
#include "simulator/Recipe.h"

#include <gtest/gtest.h>

using namespace sim;
using namespace simtest;

namespace {

// Recipe texts of the run engine, the injector maintenance and the tools.
const char* const Accepted[] = {
    "MD;",
    "MP;",
    "MI;",
    "MS;",
    "MT;",
    "MH;",
    "RA,D,1s,1;",
    "Rp,S,200m,2;",
    "Rx,R,100m,1;",
    "Rk,P,100m,10;",
    "Rz,D,2s,1;",
    "RH,P,1s,1;",
    "T1s,1;",
    "T250m,2;",
    "T300s,1;",
    "T7500m,1;",
    "W1;",
    "W2;",
    "Xx;",
    "Xq;",
    "Xp;",
    "Xi;",
    "Xd;",
    "XT;",
    "XH;",
    "X1;",
    "X2;",
    "XF;",
    "XQ;",
    "PA,1,300,6s;",
    "PA,2,900,6s;",
    "PD,1,300,10s;",
    "PD,2,900,2500m;",
    "Pa,1,350,6s;",
    "Pd,1,350,2500m;",
    "PI,1,5,2s;",
    "PI,2,5,2s;",
    "GRecipe1;",
    "GRecipe2;",
    "CRecipe;",
    "CDummy;",
    // Whole recipes as the system writes them.
    "MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;",
    "T2s,1;MP;Xq;T250m,2;W2;Xx;PA,1,50,6s;W1;RA,P,100m,10;T1s,2;W2;GRecipe1;",
    "MP;Rx,R,100m,1;IPP+;RA,P,100m,10;EL;MD;T1s,1;W1;RA,D,1s,1;EN;",
    "MP;Xq;T250m,2;W2;Xx;L30;Rk,P,100m,10;EP;",
    "MD; T1s,1;W1; Rd,D,2s,1; MP; T1s,1;W1; Rp,P,1s,1; ",
    "CRecipe; CDummy; CDummy; CDummy; CDummy; CRecipe;",
    "Xx;PI,1,5,2s; X1; PI,2,5,2s; X2; ",
    "Pa,1,350,6s; Pa,2,350,6s; T1s,1; W1; Xx; Pd,1,350,2500m; Pd,2,350,2500m; PI,1,5,2s; "
    "PI,2,5,2s;",
    "PA,1,900,6s; PD,1,900,2500m;XF; T250m,1; W1; Xx;",
    "MD; XQ; T300s,1; W1;",
    "MD; MS; Rp,S,200m,2; Xp; T1s,1; W1;",
    "Rp,P,1s,11;Rp,P,1s,10;Rd,D,1s,11;Rd,D,1s,10;",
    "MT;XT;",
    "MH;XH; T1s,1;W1;",
    // Nested blocks, and a loop of one pass.
    "L2;Rx,R,100m,1;IPP+;L3;RA,P,100m,1;EP;EL;RA,D,1s,1;EN;EP;",
    "IPP+;EN;",
    "L1;W1;EP;",
};

class AcceptedRecipe : public testing::TestWithParam<const char*> {};

// ParseRecipe returns either a Recipe or a RecipeRefusal. get_if gives null unless the refusal is
// held, so null means accepted, and otherwise the refusal's own text becomes the failure message.
TEST_P(AcceptedRecipe, Parses) {
    const auto parsed = ParseRecipe(GetParam());
    const auto* refusal = std::get_if<RecipeRefusal>(&parsed);
    EXPECT_EQ(refusal, nullptr) << (refusal ? refusal->text : "");
}

// Each text becomes a test of its own, numbered by its place in the array, so one refused form
// does not hide the others.
INSTANTIATE_TEST_SUITE_P(Forms, AcceptedRecipe, testing::ValuesIn(Accepted));

// A recipe and the whole refusal expected for it, compared exactly: the reason, the token's number
// and the token as written.
struct RefusedCase {
    const char* text;
    const char* refusal;
};

// Tokens are numbered from one, so the faulty "RA,D,1x,1" after MD, T and W1 is token 4. A closing
// token must match the innermost open block: in "L2;IPP+;EP;EN;" the EP meets the open IPP+ and is
// unbalanced, although a loop is open outside it. EL closes IPP+ but opens the other branch, so
// without EN it is EL that is reported as not closed.
const RefusedCase Refused[] = {
    {"MD;T1s,1;W1;RA,D,1x,1;", "Bad token 4: RA,D,1x,1"},
    {"Q;", "Bad token 1: Q"},
    {"MD;RA,D,1s,1", "Token not terminated 2: RA,D,1s,1"},
    {"PA,3,300,6s;", "Bad token 1: PA,3,300,6s"},
    {"PD,0,300,6s;", "Bad token 1: PD,0,300,6s"},
    {"RA,P,100m,0;", "Bad token 1: RA,P,100m,0"},
    {"RA,Q,100m,1;", "Bad token 1: RA,Q,100m,1"},
    {"T1s,3;", "Bad token 1: T1s,3"},
    {"L0;W1;EP;", "Bad token 1: L0"},
    {"MX;", "Bad token 1: MX"},
    {"G;", "Bad token 1: G"},
    {"IPP+;RA,P,100m,10;EL;", "Block not closed 3: EL"},
    {"Rx,R,100m,1;IPP+;W1;", "Block not closed 2: IPP+"},
    {"EL;EN;", "Unbalanced token 1: EL"},
    {"EN;", "Unbalanced token 1: EN"},
    {"L2;W1;", "Block not closed 1: L2"},
    {"EP;", "Unbalanced token 1: EP"},
    {"L2;IPP+;EP;EN;", "Unbalanced token 3: EP"},
    {"IPP+;L2;EN;EP;", "Unbalanced token 3: EN"},
    {" ", "Empty recipe"},
};

class RefusedRecipe : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRecipe, NamesTheToken) {
    const auto parsed = ParseRecipe(GetParam().text);
    const auto* refusal = std::get_if<RecipeRefusal>(&parsed);
    // An assertion, not an expectation: the next line dereferences the pointer.
    ASSERT_NE(refusal, nullptr) << GetParam().text;
    EXPECT_EQ(refusal->text, GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(Forms, RefusedRecipe, testing::ValuesIn(Refused));

// Partners are indices from zero, unlike the numbers in a refusal. IPP+ at 1 points to EL at 3,
// and EL to EN at 5, so either branch can find where to jump. L at 6 and EP at 8 point at each
// other: the loop's end must find its start again.
TEST(RecipeTokens, BlocksKnowTheirPartners) {
    // std::get throws if the text was refused, which fails the test before any token is looked at.
    const auto recipe =
        std::get<Recipe>(ParseRecipe("Rx,R,100m,1;IPP+;RA,P,100m,10;EL;RA,D,1s,1;EN;L3;W1;EP;"));
    ASSERT_EQ(recipe.tokens.size(), 9u);
    EXPECT_EQ(recipe.tokens[1].partner, 3u) << "IPP+ -> EL";
    EXPECT_EQ(recipe.tokens[3].partner, 5u) << "EL -> EN";
    EXPECT_EQ(recipe.tokens[6].partner, 8u) << "L -> EP";
    EXPECT_EQ(recipe.tokens[8].partner, 6u) << "EP -> L";
    EXPECT_EQ(recipe.tokens[6].count, 3);
    // The fields of "RA,P,100m,10": A is the letter its reports carry, P the mode, 100m the time
    // of one reading and 10 their number.
    EXPECT_EQ(recipe.tokens[2].letter, 'A');
    EXPECT_EQ(recipe.tokens[2].mode, 'P');
    EXPECT_EQ(recipe.tokens[2].time, milliseconds(100));
    EXPECT_EQ(recipe.tokens[2].count, 10);
}

// The same refusal sent over the link, as the reply to the definition. The text ends with two
// semicolons, one closing the last token and one the payload. A refused recipe must not be stored,
// or an association could still run it.
TEST_F(RunTest, TheDefinitionIsRefusedWithTheTokensText) {
    EXPECT_EQ(exchange(Frame("Define Recipe:", "B1", "rRecipe;MD;T1s,1;W1;RA,D,1x,1;;")),
              "(cB60r2XBad token 4: RA,D,1x,1;FFFF)\r\n");
    EXPECT_TRUE(simulator.recipes().empty());
}

} // namespace

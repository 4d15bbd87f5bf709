// The recipe language as the program writes it.
#include "run/RecipeText.h"
#include "run/frmLumiTerm.h"

#include <gtest/gtest.h>

namespace {

using namespace RecipeText;

// A duration is written in seconds when it divides evenly by 1000 and in milliseconds otherwise,
// so no part of it is lost: 8000 gives 8s, while 1001 gives 1001m. Zero counts as whole and gives
// 0s.
TEST(RecipeTime, WholeSecondsInSecondsElseMilliseconds) {
    const struct {
        std::int32_t milliseconds;
        const char* time;
    } cases[] = {
        {0, "0s"},    {20, "20m"},     {250, "250m"},    {999, "999m"},
        {1000, "1s"}, {1001, "1001m"}, {2500, "2500m"},  {7500, "7500m"},
        {8000, "8s"}, {60000, "60s"},  {300000, "300s"}, {6000000, "6000s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DurationToRecipeTime(c.milliseconds), QLatin1String(c.time)) << c.milliseconds;
        // The window has its own static conversion of the same name. Holding both to one table
        // keeps the two from drifting apart.
        EXPECT_EQ(frmLumiTerm::DurationToRecipeTime(c.milliseconds), QLatin1String(c.time));
    }
}

// Each token carries its own closing semicolon, so a recipe is built by joining tokens with
// nothing between them, as the IPP+;EL;EN; row does. Letter case has meaning: PA aspirates and Pa
// is the reverse aspirate. PresenceCheck is a whole sequence: move to the sensor, read twice for
// 200m, report checkpoint p, run timer 1 for 1s, wait for it, then report checkpoint x.
TEST(RecipeTokens, EveryFormTheProgramWrites) {
    const struct {
        QString token;
        const char* text;
    } cases[] = {
        {Move(Position::Current), "MD;"},
        {Move(Position::PhotonCounts), "MP;"},
        {Move(Position::Injection), "MI;"},
        {Move(Position::PresenceSensor), "MS;"},
        {Move(Position::TrayTag), "MT;"},
        {Move(Position::HeadTag), "MH;"},
        {Reading(u'A', Mode::Current, QStringLiteral("1s"), 1), "RA,D,1s,1;"},
        {Reading(u'p', Mode::PresenceSensor, QStringLiteral("200m"), 2), "Rp,S,200m,2;"},
        {Reading(u'x', Mode::Range, QStringLiteral("100m"), 1), "Rx,R,100m,1;"},
        {Reading(u'k', Mode::PhotonCounts, QStringLiteral("100m"), 10), "Rk,P,100m,10;"},
        {StartTimer(DurationToRecipeTime(250), 2), "T250m,2;"},
        {StartTimer(DurationToRecipeTime(300000), 1), "T300s,1;"},
        {WaitForTimer(1), "W1;"},
        {Checkpoint(u'q'), "Xq;"},
        {Aspirate(1, QStringLiteral("300"), QStringLiteral("6s")), "PA,1,300,6s;"},
        {Dispense(2, QStringLiteral("900"), QStringLiteral("2500m")), "PD,2,900,2500m;"},
        {ReverseAspirate(1, QStringLiteral("350"), QStringLiteral("6s")), "Pa,1,350,6s;"},
        {ReverseDispense(1, QStringLiteral("350"), QStringLiteral("2500m")), "Pd,1,350,2500m;"},
        {InitializePump(2), "PI,2,5,2s;"},
        {GoTo(Name::Recipe1), "GRecipe1;"},
        {Call(Name::Dummy), "CDummy;"},
        {IfInCountingRange() + Otherwise() + EndIf(), "IPP+;EL;EN;"},
        {Loop(600) + EndLoop(), "L600;EP;"},
        {PresenceCheck(), "MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.token, QLatin1String(c.text));
}

// Two letters may share a reaction, as T and H do, and a letter outside the list gives no reaction
// at all. The rows with X and P show that the lookup does not fold case, since x and p are known.
TEST(CheckpointLetters, EachLetterHasItsReaction) {
    using enum CheckpointReaction;
    const struct {
        char16_t letter;
        std::optional<CheckpointReaction> reaction;
    } cases[] = {
        {u'x', EndOfSteps},     {u'q', CancelPoint},         {u'p', PresenceStatus},
        {u'i', FirstDispense},  {u'd', WriteDispensedWell},  {u'T', StepCounts},
        {u'H', StepCounts},     {u'1', PumpInitialized},     {u'2', PumpInitialized},
        {u'F', FlushCycleDone}, {u'Q', HoldPositionReached}, {u'z', std::nullopt},
        {u'X', std::nullopt},   {u'P', std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReactionTo(QChar(c.letter)), c.reaction) << char(c.letter);
    // Letters are case-sensitive and listed once each.
    QString seen;
    // QString::contains is case-sensitive by default, so q and Q pass side by side, while a second
    // q would fail here.
    for (const CheckpointLetter& entry : CheckpointLetters()) {
        EXPECT_FALSE(seen.contains(entry.letter)) << entry.letter.toLatin1();
        seen += entry.letter;
    }
}

// Well numbers count from 0 along rows of twelve: 13 is 12 + 1, hence row B, column 2, and 95 is
// the last well, H12.
TEST(Association, EntriesKeepOneBlankAfterEveryEntryButTheLast) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((AssociationEntry{u'A', 0, Name::Dummy}.Text(true)), QStringLiteral("A0Dummy; "));
    EXPECT_EQ((AssociationEntry{u'H', 0, Name::HeadTagUp}.Text(false)),
              QStringLiteral("H0HeadTagUp;"));
    EXPECT_EQ(AssociationEntry::Well(0, Name::Recipe).Text(false), QStringLiteral("A1Recipe;"));
    EXPECT_EQ(AssociationEntry::Well(95, Name::Recipe).Text(false), QStringLiteral("H12Recipe;"));
    EXPECT_EQ(AssociationEntry::Well(13, Name::Recipe).Text(false), QStringLiteral("B2Recipe;"));
    // Wells 12 and 23 are the two ends of row B. B12 appears twice, once for the well and once for
    // the tag, so a position may repeat within a row.
    const AssociationRow row{{{u'B', 0, Name::DarkCurrent},
                              AssociationEntry::Well(12, Name::Recipe),
                              AssociationEntry::Well(23, Name::Recipe),
                              {u'B', 12, Name::TrayTagUp}}};
    EXPECT_EQ(row.Text(), QStringLiteral("B0DarkCurrent; B1Recipe; B12Recipe; B12TrayTagUp;"));
    EXPECT_EQ(AssociationRow{}.Text(), QString());
}

} // namespace

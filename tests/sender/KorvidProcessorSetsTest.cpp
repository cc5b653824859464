// The processor's saved sets through a processor whose music folder is the test's own: saving,
// renaming, loading (an empty slot, the carried fourth name, an unknown set) and what the set menu
// says of them, with the references copied into the library for real.

#include "sender/engine/KorvidProcessor.h"
#include "sender/references/ReferenceLibrary.h"

#include "tests/support/TestSupport.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

using namespace korvid;
using namespace korvid::test;

namespace
{
// Runs a prepared processor on temporary folders. The processor is declared last and therefore
// destroyed first, while JUCE, the environment variables and the folders it uses still exist.
struct KorvidProcessorSetsTest : ::testing::Test
{
    IsolatedSettings isolated;
    TempFolder music, sources;
    ScopedEnvironmentVariable musicDir { "KORVID_MUSIC_DIR", music.get().getFullPathName().toRawUTF8() };
    ScopedEnvironmentVariable noNetwork { "KORVID_NO_NETWORK", "1" };
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<KorvidProcessor> processor;

    void SetUp() override
    {
        processor = std::make_unique<KorvidProcessor>();
        processor->prepareToPlay (48000.0, 480);
    }

    ReferenceEngine& engine() { return processor->getReferenceEngine(); }

    // The tests read and write sets directly in this folder, so it has to be the one the processor
    // derives from KORVID_MUSIC_DIR.
    juce::File library() const { return music.get().getChildFile ("orvo/References"); }

    /** Drops a short file of its own content into the slot and waits for it to load. */
    void drop (int slot, const juce::String& name)
    {
        const auto file = sources / name;
        // The seed comes from the name: different names get different noise, and dropping the same
        // name again repeats the same content. 4800 frames are 100 ms at this rate.
        writeWav (file, noise (2, 4800, name.hashCode()), 48000.0);
        ASSERT_TRUE (engine().loadSlot (slot, file));
        waitForLoads();
        ASSERT_EQ (engine().getSlotLibraryName (slot), name);
    }

    // Calls tick by hand, because no message loop runs here to do it. It waits for the running
    // jobs and for the slots, since either may finish after the other. After 500 rounds of 5 ms it
    // returns without an error, and the caller's own checks then report the slot.
    void waitForLoads()
    {
        for (int i = 0; i < 500 && (engine().getJobsRunning() > 0 || anyLoading()); ++i)
        {
            juce::Thread::sleep (5);
            processor->tick (juce::Time::getMillisecondCounterHiRes());
        }
    }

    bool anyLoading()
    {
        for (int slot = 0; slot < 3; ++slot)
            if (engine().getSlotState (slot) == SlotState::loading)
                return true;

        return false;
    }

    std::array<juce::String, 3> slotNames()
    {
        return { engine().getSlotLibraryName (0), engine().getSlotLibraryName (1), engine().getSlotLibraryName (2) };
    }
};
}

TEST_F (KorvidProcessorSetsTest, SavingKeepsOneSetPerNameAndBlankNamesFail)
{
    drop (0, "a.wav");
    EXPECT_FALSE (processor->saveSetAs ("   "));
    EXPECT_FALSE (processor->saveSet()) << "no current set yet";
    EXPECT_TRUE (processor->getSetMenuInfo().currentSet.isEmpty());

    EXPECT_TRUE (processor->saveSetAs ("mix"));
    drop (2, "c.wav");
    // Saves over the current set "mix", so slot 2 is added to the same entry and the file still
    // holds one set.
    EXPECT_TRUE (processor->saveSet());

    const auto sets = readSets (library());
    ASSERT_EQ (sets.size(), 1u);
    EXPECT_EQ (sets[0], (ReferenceSet { "mix", { "a.wav", "", "c.wav", "" } })) << "an empty slot 1 is stored as \"\"";

    const auto info = processor->getSetMenuInfo();
    EXPECT_EQ (info.currentSet, "mix");
    EXPECT_TRUE (info.setChosen);
    EXPECT_FALSE (info.edited);
    EXPECT_EQ (info.filledSlots, 2);
    EXPECT_EQ (info.setNames, juce::StringArray ({ "mix" }));
    EXPECT_EQ (info.setRefCounts, juce::Array<int> ({ 2 }));
}

TEST_F (KorvidProcessorSetsTest, RenamingNeedsAFreeNameAndWithoutACurrentSetSaves)
{
    drop (0, "a.wav");
    EXPECT_FALSE (processor->renameSet (" "));
    EXPECT_TRUE (processor->renameSet ("first")) << "without a current set it saves";
    EXPECT_TRUE (processor->saveSetAs ("second"));

    // A refused rename must leave both sets and the current choice alone. The next rename then
    // replaces "second" in place, which is why "first" is still listed afterwards.
    EXPECT_FALSE (processor->renameSet ("first")) << "taken";
    EXPECT_EQ (processor->getSetMenuInfo().currentSet, "second");
    EXPECT_TRUE (processor->renameSet ("third"));
    EXPECT_EQ (processor->getSetMenuInfo().setNames, juce::StringArray ({ "first", "third" }));
    EXPECT_EQ (processor->getSetMenuInfo().currentSet, "third");
}

TEST_F (KorvidProcessorSetsTest, LoadingASetLoadsItsThreeAndCarriesTheFourth)
{
    drop (0, "a.wav");
    drop (2, "c.wav");
    // Written straight to the file, with the two dropped names swapped, so that loading has to
    // change both slots. The fourth name has no slot here and no copy in the library.
    ASSERT_TRUE (saveNamedSet (library(), { "carried", { "c.wav", "", "a.wav", "d.wav" } }));
    processor->syncSwitch = true;

    // Fills the slot that the set leaves empty, so that loading has to clear it and not just skip
    // it.
    drop (1, "b.wav");
    processor->loadSet ("carried");
    waitForLoads();

    EXPECT_EQ (slotNames(), (std::array<juce::String, 3> { "c.wav", "", "a.wav" }));
    EXPECT_EQ (engine().getSlotState (0), SlotState::loaded);
    EXPECT_EQ (engine().getSlotState (1), SlotState::empty) << "an empty ref loads empty";
    EXPECT_TRUE (engine().getSlotSync (0) && engine().getSlotSync (1) && engine().getSlotSync (2));
    EXPECT_EQ (processor->getSetMenuInfo().currentSet, "carried");

    // Saving another set leaves this one's fourth name in the file.
    EXPECT_TRUE (processor->saveSetAs ("other"));
    EXPECT_EQ (findSet (library(), "carried")->refs[3], "d.wav");
    EXPECT_EQ (findSet (library(), "other")->refs[3], "");

    // A name no set has changes nothing.
    processor->loadSet ("absent");
    // Both checks matter: a failed lookup must neither touch the slots nor move the current choice
    // away from "other".
    EXPECT_EQ (slotNames(), (std::array<juce::String, 3> { "c.wav", "", "a.wav" }));
    EXPECT_EQ (processor->getSetMenuInfo().currentSet, "other");
}

TEST_F (KorvidProcessorSetsTest, ASetWhoseCopyIsGoneLoadsThatSlotMissing)
{
    // No file has been dropped in this test, so the library folder has to be made before a set can
    // be saved in it.
    ASSERT_TRUE (library().createDirectory());
    ASSERT_TRUE (saveNamedSet (library(), { "gone", { "gone.wav", "../escape.wav", "", "" } }));
    processor->loadSet ("gone");
    // Read without a tick in between, so loadSet must have marked the slot by the time it
    // returned. The second name climbs out of the library folder and must end the same way as a
    // file that is gone.
    EXPECT_EQ (engine().getSlotState (0), SlotState::missing);
    EXPECT_EQ (engine().getSlotState (1), SlotState::missing) << "a name is no path";
}

TEST_F (KorvidProcessorSetsTest, TheMenuSaysWhenTheSlotsDifferFromTheChosenSet)
{
    struct Case
    {
        const char* what;
        const char* chosen;     // the set made current, or null for none
        bool deleteSetsFile;
        bool clearAll, changeSlot;
        bool edited;
    };

    // With a chosen set, a slot that differs counts as edited. Once the set is gone from the file,
    // the answer depends on whether a slot is filled, and without a chosen set it stays false even
    // with slots filled.
    for (const auto& c : { Case { "no chosen set", nullptr, false, false, true, false },
                           Case { "as saved", "s", false, false, false, false },
                           Case { "a slot changed", "s", false, false, true, true },
                           Case { "the set is gone, slots filled", "s", true, false, false, true },
                           Case { "the set is gone, nothing loaded", "s", true, true, false, false } })
    {
        // A new processor and a deleted sets file keep one case's slots, choice and saved set out
        // of the next.
        processor = std::make_unique<KorvidProcessor>();
        processor->prepareToPlay (48000.0, 480);
        library().getChildFile ("sets.json").deleteFile();
        // The library still holds this file from the previous case. The content is the same again,
        // and drop requires that the name stays "a.wav".
        drop (0, "a.wav");

        if (c.chosen != nullptr)
        {
            ASSERT_TRUE (processor->saveSetAs (c.chosen));
        }

        if (c.changeSlot)
            drop (1, "b.wav");

        // Comes after the save and the slot change, so the processor still has "s" chosen while
        // the file no longer knows it.
        if (c.deleteSetsFile)
            library().getChildFile ("sets.json").deleteFile();

        if (c.clearAll)
            for (int slot = 0; slot < 3; ++slot)
                engine().clearSlot (slot);

        EXPECT_EQ (processor->getSetMenuInfo().edited, c.edited) << c.what;
    }
}

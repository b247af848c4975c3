#include "Engine/Speech/Parakeet/ParakeetModel.h"
#include "Engine/Speech/Parakeet/ParakeetRecognizer.h"
#include "UI/App/AppEnvironment.h"

#include "tests/Dictation/X11TestSession.h"
#include "tests/support/PulseServer.h"
#include "tests/support/SileroTestModel.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestModels.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// GIVEN the whole application on a private X server and audio server: F5 as the dictate key,
//       the speech and voice-activity models installed, and a focused application window
// WHEN the user holds F5 while speaking, then lets go
// THEN the words arrive at the window's cursor and a history row holds them.
TEST(DictationEndToEnd, HoldingF5WhileSpeakingTypesTheWordsAndSavesThem)
{
    test::X11TestSession session;
    test::PulseServer pulse;
    pulse.addPipeSource("voice", 16000, 1);
    pulse.setDefaultSource("voice");
    test::TempDir folder;
    const AppPaths paths(folder / "Corvane");
    {
        std::ofstream(folder / "settings.json")
            << R"({"onboardingCompleted": true, "cleanupEnabled": false, "trigger": {"custom": {"keyCode": )" << KEY_F5
            << "}}}";
    }
    // The models as a download leaves them: Parakeet's files linked from the test cache.
    const auto parakeet = ParakeetModel(paths.models() / "parakeetV3").folder();
    fs::create_directories(parakeet);
    const auto cached = test::modelFolder(ParakeetModel::repository, ParakeetRecognizer::files());
    for (const auto& name : ParakeetRecognizer::files()) {
        fs::create_symlink(cached / name, parakeet / name);
    }
    test::installedSilero(paths.models() / "vad");

    auto env = std::make_unique<AppEnvironment>(
        session.io.get_executor(),
        AppEnvironment::Options { paths, folder / "settings.json", 16ull << 30, pulse.address(), nullptr });
    env->start();
    ASSERT_TRUE(session.pump(
        [&] {
            return env->listening() && env->modelsRefreshed() && env->models().isReady(ModelID::parakeetV3)
                && env->models().isReady(ModelID::vad);
        },
        30s))
        << "the dictate key is heard and the models are ready";

    // WHEN: F5 held while the voice plays, then released.
    session.key(KEY_F5, true);
    ASSERT_TRUE(session.pump([&] { return env->dictation().state().kind == DictationState::Kind::recording; }, 10s));
    auto audio = test::speak("hello from the dictate key");
    std::thread writer([&] { pulse.write("voice", audio); });
    session.pump([] { return false; }, std::chrono::milliseconds(int(audio.size() / 16) + 500));
    writer.join();
    session.key(KEY_F5, false);

    // THEN: the text at the cursor, and in the history.
    ASSERT_TRUE(session.pump([&] { return !session.window->text().isEmpty() && env->history().latest(); }, 120s))
        << "state " << int(env->dictation().state().kind);
    const auto typed = lower(session.window->text().toStdString());
    EXPECT_NE(typed.find("hello"), std::string::npos) << typed;
    EXPECT_NE(typed.find("key"), std::string::npos) << typed;
    const auto record = env->history().latest();
    ASSERT_TRUE(record);
    EXPECT_EQ(lower(record->text), typed);
    EXPECT_TRUE(std::find(session.window->keys.begin(), session.window->keys.end(), int(Qt::Key_F5)) == session.window->keys.end())
        << "the dictate key never reached the application";
    env.reset();
    session.pump([] { return false; }, 200ms);
}

} // namespace
} // namespace corvane

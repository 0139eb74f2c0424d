// The built-in AI module: loaded on first use, it runs TorchScript models on float tensors and
// reports every failure as text; and the check that stands for compiling an installed model.

#include "modelpacks/AIModule.h"

#include "PackFixtures.h"
#include "TestSupport.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/ModelCompiler.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <thread>

using namespace brc;
using namespace brc::test;

namespace {

// A tiny TorchScript model made with Debian's python3-torch: (x·2+1) averaged per channel, and
// the sum of x. Made once per run.
const QString& tinyModelFolder()
{
    static QTemporaryDir dir;
    static const QString folder = [] {
        const QString path = dir.filePath("tiny.mlmodelc");
        QDir().mkpath(path);
        QProcess python;
        python.start("/usr/bin/python3",
                     {"-c",
                      "import torch, sys\n"
                      "class M(torch.nn.Module):\n"
                      "    def forward(self, x):\n"
                      "        return (x * 2 + 1).mean(dim=[2, 3]), x.sum().reshape(1)\n"
                      "torch.jit.save(torch.jit.trace(M(), torch.zeros(1, 3, 4, 4)), sys.argv[1])\n",
                      path + "/model.pt"});
        python.waitForFinished(120000);
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        writeAll(path + "/model.json", R"({"inputs":[{"name":"x","shape":[-1,3,4,4]}],
            "outputs":[{"name":"means","shape":[-1,3]},{"name":"sum","shape":[1]}]})");
        return path;
    }();
    return folder;
}

} // namespace

TEST(AIModule, RunsATorchScriptModelOnFloatTensors)
{
    const auto runtime = AIModule::runtime();
    ASSERT_TRUE(runtime) << runtime.error().toStdString();
    EXPECT_TRUE(AIModule::isLoaded());
    EXPECT_NE((*runtime)->description().find("libtorch"), std::string::npos);
    auto model = (*runtime)->load((tinyModelFolder() + "/model.pt").toStdString());
    ASSERT_TRUE(model) << model.error();

    std::vector<float> input(2 * 3 * 4 * 4);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = float(i % 16); // every channel holds 0…15
    const auto outputs = (*model)->run({{input.data(), {2, 3, 4, 4}}});
    ASSERT_TRUE(outputs) << outputs.error();
    ASSERT_EQ(outputs->size(), 2u);
    EXPECT_EQ((*outputs)[0].shape, (std::vector<std::int64_t>{2, 3}));
    for (float mean : (*outputs)[0].values)
        EXPECT_FLOAT_EQ(mean, 16.0f); // 2·7.5+1
    EXPECT_FLOAT_EQ((*outputs)[1].values[0], 6.0f * 120.0f);

    // A model run channels-last answers the same (every value distinct, so that a channel read
    // from the wrong place shows).
    std::vector<float> distinct(2 * 3 * 4 * 4);
    for (size_t i = 0; i < distinct.size(); ++i)
        distinct[i] = float(i);
    const auto planar = (*model)->run({{distinct.data(), {2, 3, 4, 4}}});
    ASSERT_TRUE(planar) << planar.error();
    (*model)->setChannelsLast(true);
    const auto channelsLast = (*model)->run({{distinct.data(), {2, 3, 4, 4}}});
    ASSERT_TRUE(channelsLast) << channelsLast.error();
    EXPECT_EQ((*channelsLast)[0].shape, (*planar)[0].shape);
    EXPECT_EQ((*channelsLast)[0].values, (*planar)[0].values);
    EXPECT_EQ((*channelsLast)[1].values, (*planar)[1].values);
    (*model)->setChannelsLast(false);

    // Failures come back as text, never as exceptions.
    const auto wrongRank = (*model)->run({{input.data(), {96}}});
    ASSERT_FALSE(wrongRank);
    EXPECT_FALSE(wrongRank.error().empty());
    TempFolder temp;
    writeAll(temp.file("junk.pt"), "not a model");
    EXPECT_FALSE((*runtime)->load(temp.file("junk.pt").toStdString()));
    EXPECT_FALSE((*runtime)->load(temp.file("missing.pt").toStdString()));
}

// Tensors of 128 KB and more are served from blocks that earlier calls let go of. Calls on
// four threads at once, each with its own values, get their own answers every time: a block is
// never handed to two tensors, and what a block held before never shows.
TEST(AIModule, LargeTensorsOnSeveralThreadsGetTheirOwnAnswers)
{
    const auto runtime = AIModule::runtime();
    ASSERT_TRUE(runtime) << runtime.error().toStdString();
    std::vector<std::thread> threads;
    std::vector<std::string> problems(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            auto model = (*runtime)->load((tinyModelFolder() + "/model.pt").toStdString());
            if (!model) {
                problems[t] = model.error();
                return;
            }
            for (int call = 0; call < 30; ++call) {
                // 2…5 pictures of 3×192×192: 0.9 to 2.2 MB an input, and as much for each step.
                const int count = 2 + (call + t) % 4;
                const float value = float(t * 100 + call);
                std::vector<float> input(size_t(count) * 3 * 192 * 192, value);
                const auto outputs = (*model)->run({{input.data(), {count, 3, 192, 192}}});
                if (!outputs) {
                    problems[t] = outputs.error();
                    return;
                }
                for (float mean : (*outputs)[0].values)
                    if (mean != value * 2 + 1) {
                        problems[t] = "call " + std::to_string(call) + " got " + std::to_string(mean) +
                                      " for " + std::to_string(value * 2 + 1);
                        return;
                    }
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& problem : problems)
        EXPECT_EQ(problem, "");
}

// The memory a run's tensors took comes back once inference stops: the blocks kept for the next
// call are let go of, and the heap they go back to gives its pages back to the system.
TEST(AIModule, MemoryComesBackOnceInferenceStops)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's and holds freed blocks in its "
                    "quarantine: what comes back is glibc's heap";
#endif
    const auto runtime = AIModule::runtime();
    ASSERT_TRUE(runtime) << runtime.error().toStdString();
    auto model = (*runtime)->load((tinyModelFolder() + "/model.pt").toStdString());
    ASSERT_TRUE(model) << model.error();
    const auto anonymousMb = [] {
        for (const QByteArray& line : readAll("/proc/self/status").split('\n'))
            if (line.startsWith("RssAnon:"))
                return line.mid(8).trimmed().split(' ').first().toDouble() / 1024;
        return 0.0;
    };
    const double before = anonymousMb();
    // Inputs of 1.5 to 24 MB, each step of the model as large: under glibc's mapping threshold,
    // they are heap memory.
    for (int round = 0; round < 3; ++round)
        for (int count = 1; count <= 16; ++count) {
            std::vector<float> input(size_t(count) * 3 * 256 * 256, 1.0f);
            ASSERT_TRUE((*model)->run({{input.data(), {count, 3, 256, 256}}}));
        }
    const double busy = anonymousMb();
    ASSERT_GT(busy, before + 100) << "the runs took too little memory to tell";
    EXPECT_TRUE(waitUntil([&] { return anonymousMb() < before + 40; }, 60000))
        << "before " << before << " MB, while busy " << busy << " MB, a while after " << anonymousMb()
        << " MB";
}

// An install that gave up on a slow model leaves its check running; a process that waits for the
// checks before exit() does not tear the AI module down under them. Many fresh processes, since
// the fault was one exit in forty.
TEST(ModelCompilerDeathTest, ExitAfterWaitingForChecksTheInstallGaveUpOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int process = 0; process < 4; ++process)
        EXPECT_EXIT(
            {
                for (int i = 0; i < 20; ++i)
                    (void)compileModelPackage(tinyModelFolder(), "tags/x", std::chrono::milliseconds(0));
                std::exit(waitForModelChecks() ? 0 : 2);
            },
            testing::ExitedWithCode(0), "");
}

TEST(ModelCompiler, AcceptsOnlyModelsThatLoadAndAnswerAsDescribed)
{
    EXPECT_EQ(compileModelPackage(tinyModelFolder(), "tags/tiny.mlmodelc").value_or("failed"),
              tinyModelFolder());
    EXPECT_EQ(readModelInfo(tinyModelFolder())->outputs[0].shape, (std::vector<std::int64_t>{-1, 3}));

    TempFolder temp;
    const auto copyTiny = [&](const QString& name, const QByteArray& info) {
        writeAll(temp.file(name) + "/model.pt", readAll(tinyModelFolder() + "/model.pt"));
        if (!info.isEmpty())
            writeAll(temp.file(name) + "/model.json", info);
        return temp.file(name);
    };
    const auto failure = [](const PackResult<QString>& r) { return r ? QString() : r.error().text(); };
    EXPECT_EQ(failure(compileModelPackage(copyTiny("shape", R"({"inputs":[{"name":"x","shape":[1,3,4,4]}],
                      "outputs":[{"name":"means","shape":[1,4]},{"name":"sum","shape":[1]}]})"),
                                          "tags/x")),
              "could not install tags/x: the model's output means has the shape [1, 3] where its description "
              "says [1, "
              "4]");
    EXPECT_EQ(failure(compileModelPackage(copyTiny("undescribed", {}), "tags/x")),
              "could not install tags/x: the package does not describe its model (model.json is missing or "
              "unreadable)");
    writeAll(temp.file("junk/model.pt"), "junk");
    writeAll(temp.file("junk/model.json"), readAll(tinyModelFolder() + "/model.json"));
    EXPECT_TRUE(failure(compileModelPackage(temp.file("junk"), "tags/x"))
                    .startsWith("could not install tags/x: the model could not be loaded: "));
    EXPECT_EQ(failure(compileModelPackage(tinyModelFolder(), "tags/x", std::chrono::milliseconds(0))),
              "could not install tags/x: the model did not answer within 0 seconds");
    EXPECT_TRUE(waitForModelChecks()); // the check given up on is not left running at exit
    QDir().mkpath(temp.file("empty"));
    EXPECT_EQ(failure(compileModelPackage(temp.file("empty"), "tags/x")),
              "could not install tags/x: the package holds no model this app can run");

    const QString speech = temp.file("speech");
    writeAll(speech + "/" + modelpaths::speechAcousticModel + "/mdef", "x");
    writeAll(speech + "/" + modelpaths::speechDictionary, "x");
    writeAll(speech + "/" + modelpaths::speechLanguageModel, "x");
    EXPECT_EQ(compileModelPackage(speech, "models/speech").value_or(""), speech);
}

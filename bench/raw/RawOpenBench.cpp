// Time to open a camera-raw file through the program (identify and decode
// runs of dcraw, the TIFF read from the pipe into an image) against the
// decode run of dcraw alone with its output thrown away:
//   dcraw -D -4 -T -c -t 0 FILE > /dev/null
// The files are all-zero files of sizes that dcraw knows by size alone.

#include "imagefiles/PlainImageStore.h"
#include "platform/ConsoleAppServices.h"
#include "imagefiles/RAWImage.h"
#include "platform/ChildProcess.h"
#include "platform/ProgramPath.h"
#include "tests/support/ToolOnPath.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct tRawCase {
    const char* pszName;
    std::size_t nBytes;  // 786,432: 1024 x 768; 12,582,980: 3072 x 2048
};
constexpr tRawCase kCases[] = {{"1024x768", 786432}, {"3072x2048", 12582980}};

// The raw files, made once in a temporary folder removed at exit.
class CRawFiles {
public:
    CRawFiles()
    {
        std::string strTemplate = (fs::temp_directory_path() / "qmbench-raw-XXXXXX").string();
        if (!::mkdtemp(strTemplate.data()))
            std::abort();
        m_dir = strTemplate;
        for (const tRawCase& c : kCases) {
            std::ofstream out(m_dir / (std::string(c.pszName) + ".raw"), std::ios::binary);
            const std::vector<char> zeros(c.nBytes, 0);
            out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        }
    }
    ~CRawFiles()
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path File(int nCase) const { return m_dir / (std::string(kCases[nCase].pszName) + ".raw"); }

private:
    fs::path m_dir;
};

const CRawFiles& Files()
{
    static const CRawFiles files;
    return files;
}

fs::path Dcraw()
{
    static const fs::path path = ToolOnPath("dcraw");
    return path;
}

// Runs one way of reading a raw file through the program (open: identify
// and decode; decode alone) on the case state.range(0).
template <class Step>
void ReadThroughProgram(benchmark::State& state, Step step)
{
    if (Dcraw().empty()) {
        state.SkipWithError("dcraw is not installed");
        return;
    }
    const int nCase = static_cast<int>(state.range(0));
    CConsoleAppServices app{nullptr};
    for (auto _ : state) {
        CPlainImageStore store(app.m_Settings);
        CRAWImage handler(Files().File(nCase), store, app);
        handler.SetDecoderPath(Dcraw());
        if (!step(handler)) {
            state.SkipWithError(handler.LastError().c_str());
            return;
        }
        benchmark::DoNotOptimize(store.m_Mx.Row(0).GetWord(0));
    }
    state.SetLabel(kCases[nCase].pszName);
}

void BM_OpenThroughProgram(benchmark::State& state)
{
    ReadThroughProgram(state, [](CRAWImage& handler) { return handler.Read(0) != 0; });
}

void BM_DecodeThroughProgram(benchmark::State& state)
{
    ReadThroughProgram(state, [](CRAWImage& handler) { return static_cast<bool>(handler.Decode()); });
}

void BM_DcrawAloneToNull(benchmark::State& state)
{
    if (Dcraw().empty()) {
        state.SkipWithError("dcraw is not installed");
        return;
    }
    const int nCase = static_cast<int>(state.range(0));
    const std::string strExe = Dcraw().string();
    const std::string strFile = Files().File(nCase).string();
    std::vector<std::string> args = {strExe, "-D", "-4", "-T", "-c", "-t", "0", strFile};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int nRc = posix_spawn(&pid, strExe.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int nStatus = 0;
        if (nRc != 0 || waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) {
            state.SkipWithError("dcraw failed");
            return;
        }
    }
    state.SetLabel(kCases[nCase].pszName);
}

// The decode run through the child-process pipe, its output read and
// dropped: the pipe's share of the overhead, without the TIFF reader.
void BM_DcrawThroughPipe(benchmark::State& state)
{
    if (Dcraw().empty()) {
        state.SkipWithError("dcraw is not installed");
        return;
    }
    const int nCase = static_cast<int>(state.range(0));
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        CChildProcess child;
        if (!child.Start(Dcraw(), {"-D", "-4", "-T", "-c", "-t", "0", Files().File(nCase).string()})) {
            state.SkipWithError("dcraw cannot start");
            return;
        }
        std::size_t nTotal = 0, nRead = 0;
        while (child.ReadOutput(buffer.data(), buffer.size(), nRead, std::chrono::seconds(30)) ==
               CChildProcess::tReadResult::Data)
            nTotal += nRead;
        if (!child.Wait(std::chrono::seconds(30)) || child.ExitCode() != 0) {
            state.SkipWithError("dcraw failed");
            return;
        }
        benchmark::DoNotOptimize(nTotal);
    }
    state.SetLabel(kCases[nCase].pszName);
}

}  // namespace

BENCHMARK(BM_DcrawThroughPipe)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenThroughProgram)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeThroughProgram)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DcrawAloneToNull)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

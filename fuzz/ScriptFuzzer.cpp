// libFuzzer entry point over the script reader and parser. The input is a
// script file; only the validation pass runs, which reads, parses and
// checks every statement without touching any file but the script and its
// log. A script's stored commands, written again in their canonical form,
// must read back as the same commands without syntax errors.
#include "scripts/ScriptProcessor.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

// An application with no documents and no groups.
class CNullHost : public IScriptHost {
public:
    void PostRequest(tScriptRequest, CQuenMarkDocData*, int, const std::string&) override {}
    int SendRequest(tScriptRequest, CQuenMarkDocData*, int, const std::string&) override { return 0; }
    int MessageBox(const std::string&, const std::string&, unsigned) override { return 1; }
    std::vector<CQuenMarkDocData*> CollectDocuments(const CQuenMarkDocData*, int) override { return {}; }
    int GetGroupId(const CQuenMarkDocData&) override { return -1; }
    int FindGroup(const std::string&) override { return -1; }
    int FindOrAddGroup(const std::string&) override { return -1; }
    std::string GetGroupName(int) override { return {}; }
    void SetImageGroup(CQuenMarkDocData&, int) override {}
    int DarkFramesGroup() override { return 0; }
    int FlatFieldsGroup() override { return 1; }
    std::string DocFileExt(const CQuenMarkDocData&) override { return "fit"; }
    bool EnsureImageData(CQuenMarkDocData&) override { return false; }
    bool IsDisplayAdjusted(const CQuenMarkDocData&) override { return false; }
    const tCoreSettings& Settings() override { return m_settings; }
    void ChangeSettings(const tCoreSettings& settings) override { m_settings = settings; }
    void RestoreDefaultSettings(unsigned) override {}
    void SetBulkNoInterrupt(bool) override {}
    void SetBoxPolicy(unsigned) override {}
    int NextScriptIdNumber() override { return m_nNext++; }

private:
    tCoreSettings m_settings;
    int m_nNext = 0;
};

const std::filesystem::path& ScratchDir();

void RemoveScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(ScratchDir(), ec);
}

const std::filesystem::path& ScratchDir()
{
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("qm-script-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    // Registered once the path exists, so that it runs before the path goes:
    // the folder is removed when the fuzzer ends normally.
    static const bool bRegistered = std::atexit(RemoveScratchDir) == 0;
    (void)bRegistered;
    return dir;
}

struct tValidation {
    std::vector<std::string> commands;
    unsigned nSyntaxErrors = 0;
};

tValidation Validate(const std::string& strText)
{
    const auto script = ScratchDir() / "script.txt";
    std::ofstream(script, std::ios::binary | std::ios::trunc) << strText;
    CNullHost host;
    CScriptProcessor proc(host);
    proc.SetStartDirectory(ScratchDir());
    if (!proc.BeginScript(script.string()))
        std::abort();
    // Each step reads at least one character or ends validation.
    for (std::size_t i = 0; i <= strText.size() + 1 && proc.State() == ScriptValidating; ++i)
        proc.Step();
    if (proc.State() == ScriptValidating)
        std::abort();
    tValidation result;
    result.nSyntaxErrors = proc.SyntaxErrorCount();
    for (const auto& pCmd : proc.m_CmdSeq)
        if (!pCmd->m_strName.empty())
            result.commands.push_back(pCmd->CanonicalForm());
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const std::string text(reinterpret_cast<const char*>(pData), nSize);
    const tValidation first = Validate(text);
    std::string again;
    for (const auto& line : first.commands)
        again += line + "\n";
    const tValidation second = Validate(again);
    if (second.nSyntaxErrors != 0 || second.commands != first.commands)
        std::abort();
    return 0;
}

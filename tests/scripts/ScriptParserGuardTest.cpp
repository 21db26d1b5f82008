// Pins the script reader's exact behaviour: every script of the script
// tests' tables, the script fuzzer's seed corpus and a few thousand scripts
// mutated from them (fixed seed) are validated, and the validation log, the
// stored commands and the error counts of each must match the recorded
// reference byte for byte. Any change to the reader or the statement parser
// that moves a caret, changes a message or skips to another character after
// an error shows here, with the script and the log it now writes.
//
// After a deliberate change of the reader's output, write the reference
// again with QM_WRITE_PARSER_REFERENCE=1 and review its difference.
#include "tests/scripts/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kDataDir = QM_TEST_DATA_DIR;
const std::filesystem::path kSeedsFile = kDataDir / "parser_seeds.txt";
const std::filesystem::path kReferenceFile = kDataDir / "parser_reference.txt";
const std::filesystem::path kCorpusDir = kDataDir / ".." / ".." / ".." / "fuzz" / "corpus" / "script";

std::string Unescape(const std::string& line)
{
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        const char n = line[++i];
        if (n == 'n') {
            out += '\n';
        } else if (n == 'x' && i + 2 < line.size()) {
            out += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += n;
        }
    }
    return out;
}

std::string Escape(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (b >= 32 && b < 127)
            out += c;
        else
            out += std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
    }
    return out;
}

std::vector<std::string> Seeds()
{
    std::vector<std::string> seeds;
    std::ifstream in(kSeedsFile, std::ios::binary);
    std::string line;
    std::getline(in, line);  // the file's heading
    while (std::getline(in, line))
        seeds.push_back(Unescape(line));
    std::vector<std::filesystem::path> corpus;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpusDir))
        corpus.push_back(entry.path());
    std::sort(corpus.begin(), corpus.end());
    for (const auto& path : corpus) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        seeds.push_back(text.str());
    }
    return seeds;
}

// Scripts made from the seeds by inserting the characters the reader treats
// specially, deleting, repeating and splicing, always the same for a seed
// list.
std::vector<std::string> Mutants(const std::vector<std::string>& seeds, std::size_t nCount)
{
    static const std::string kChars = "()[]=,\"#!\n\r _-+.aZ09\t;\xC3";
    std::mt19937 gen(20261218u);
    const auto pick = [&gen](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(gen() % n); };
    std::vector<std::string> out;
    while (out.size() < nCount) {
        std::string s = seeds[pick(seeds.size())];
        const std::size_t nEdits = 1 + pick(3);
        for (std::size_t e = 0; e < nEdits; ++e) {
            const std::size_t at = pick(s.size() + 1);
            switch (pick(5)) {
            case 0:
            case 1:
                s.insert(at, 1, kChars[pick(kChars.size())]);
                break;
            case 2:
                if (at < s.size())
                    s.erase(at, 1 + pick(3));
                break;
            case 3:
                if (at < s.size())
                    s.insert(at, s.substr(at, 1 + pick(8)));
                break;
            default: {
                const std::string& other = seeds[pick(seeds.size())];
                const std::size_t from = pick(other.size() + 1);
                s = s.substr(0, at) + other.substr(from, pick(24));
                break;
            }
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

// The validation of one script: its log with the scratch folder's path
// replaced, the stored commands and the error counts.
std::string Validate(const std::string& strScript)
{
    CScriptRun run;
    const auto path = run.Write(strScript);
    run.m_pProc->SetStartDirectory(run.m_Dir.Path());
    if (!run.m_pProc->BeginScript(path.string()))
        return "<no start>";
    for (std::size_t i = 0; i <= strScript.size() + 1 && run.m_pProc->State() == ScriptValidating; ++i)
        run.m_pProc->Step();
    std::string out;
    if (run.m_pProc->State() == ScriptValidating)
        out += "<validation did not end>\n";
    const std::string strDir = run.m_Dir.Path().string();
    for (std::string line : run.Log()) {
        for (std::size_t at = line.find(strDir); at != std::string::npos; at = line.find(strDir, at))
            line.replace(at, strDir.size(), "<dir>");
        out += line + '\n';
    }
    out += "-- commands\n";
    for (const auto& pCmd : run.m_pProc->m_CmdSeq)
        out += pCmd->CanonicalForm() + '\n';
    out += "-- syntax " + std::to_string(run.m_pProc->SyntaxErrorCount()) + ", semantic " +
           std::to_string(run.m_pProc->SemanticErrorCount()) + ", warnings " +
           std::to_string(run.m_pProc->WarningCount()) + '\n';
    return out;
}

std::string Fingerprint(const std::string& text)
{
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4)
        out[static_cast<std::size_t>(i)] = kHex[h & 15];
    return out;
}

TEST(ScriptParserGuard, ValidationLogsMatchTheReference)
{
    std::vector<std::string> scripts = Seeds();
    ASSERT_FALSE(scripts.empty()) << "seed scripts missing from " << kSeedsFile << " or " << kCorpusDir;
    const auto mutants = Mutants(scripts, 4000);
    scripts.insert(scripts.end(), mutants.begin(), mutants.end());

    std::vector<std::string> actual;
    for (const auto& script : scripts)
        actual.push_back(Fingerprint(Validate(script)) + ' ' + Escape(script));

    if (std::getenv("QM_WRITE_PARSER_REFERENCE") != nullptr) {
        std::ofstream out(kReferenceFile, std::ios::binary | std::ios::trunc);
        out << "# Fingerprint of each script's validation, then the script (\\n, \\\\ and \\xHH escaped).\n";
        for (const auto& line : actual)
            out << line << '\n';
        GTEST_SKIP() << "reference written to " << kReferenceFile;
    }

    std::vector<std::string> expected;
    std::ifstream in(kReferenceFile, std::ios::binary);
    std::string line;
    std::getline(in, line);  // the file's heading
    while (std::getline(in, line))
        expected.push_back(line);
    ASSERT_EQ(expected.size(), actual.size()) << "the reference holds other scripts: write it again";

    int nShown = 0;
    std::size_t nDiffer = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] == expected[i])
            continue;
        ++nDiffer;
        if (expected[i].substr(17) != actual[i].substr(17)) {
            ADD_FAILURE() << "script " << i << " is not the one of the reference: write it again";
            break;
        }
        if (nShown++ < 5)
            ADD_FAILURE() << "script " << i << ": " << actual[i].substr(17) << "\nnow validates as:\n"
                          << Validate(scripts[i]);
    }
    EXPECT_EQ(nDiffer, 0u) << "scripts whose validation changed";
}

}  // namespace

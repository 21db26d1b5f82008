/*
 * Makes a uniquely named folder and removes it with the object; the random number and the
 * process-wide counter keep names apart.
 */
#include "tests/support/TempDir.h"

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

CTempDir::CTempDir()
{
    static std::atomic<unsigned> s_nCounter{0};
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int nTry = 0; nTry < 100; ++nTry) {
        auto candidate = base / ("qmtest-" + std::to_string(rd()) + "-" + std::to_string(s_nCounter++));
        std::error_code ec;
        // False also when the folder already exists, so another owner's folder is never adopted
        // and a new name is tried.
        if (std::filesystem::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

CTempDir::~CTempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

#include "app/FileProfileStore.h"

#include <wx/base64.h>
#include <wx/fileconf.h>
#include <wx/init.h>

#include <climits>
#include <cstdlib>

struct CFileProfileStore::tImpl {
    // wxBase must be set up before a config object is made; nested set-ups
    // are counted, so this is harmless inside the desktop program too.
    wxInitializer initializer;
    wxFileConfig config;

    explicit tImpl(const std::filesystem::path& file)
        : config(wxEmptyString, wxEmptyString, wxString::FromUTF8(file.string()), wxEmptyString,
                 wxCONFIG_USE_LOCAL_FILE)
    {
        // Values are kept as written: a working directory holding "$" must
        // not be read back with an environment variable put in its place.
        config.SetExpandEnvVars(false);
    }
};

namespace {

wxString KeyPath(std::string_view strSection, std::string_view strKey)
{
    std::string strPath = "/";
    strPath.append(strSection).append("/").append(strKey);
    return wxString::FromUTF8(strPath.data(), strPath.size());
}

}  // namespace

CFileProfileStore::CFileProfileStore(const std::filesystem::path& file) : m_pImpl(std::make_unique<tImpl>(file)) {}

CFileProfileStore::~CFileProfileStore() = default;

std::filesystem::path CFileProfileStore::DefaultFile()
{
    const char* pszHome = std::getenv("HOME");
    return std::filesystem::path(pszHome && *pszHome ? pszHome : ".") / ".QuenMark";
}

std::optional<int> CFileProfileStore::ReadInt(std::string_view strSection, std::string_view strKey) const
{
    long n = 0;
    if (!m_pImpl->config.Read(KeyPath(strSection, strKey), &n) || n < INT_MIN || n > INT_MAX)
        return std::nullopt;
    return static_cast<int>(n);
}

std::optional<std::string> CFileProfileStore::ReadString(std::string_view strSection, std::string_view strKey) const
{
    wxString str;
    if (!m_pImpl->config.Read(KeyPath(strSection, strKey), &str))
        return std::nullopt;
    return str.utf8_string();
}

std::optional<std::vector<std::uint8_t>> CFileProfileStore::ReadBinary(std::string_view strSection,
                                                                       std::string_view strKey) const
{
    wxString str;
    if (!m_pImpl->config.Read(KeyPath(strSection, strKey), &str))
        return std::nullopt;
    const std::string strText = str.utf8_string();
    size_t nErrPos = 0;
    const wxMemoryBuffer buf =
        wxBase64Decode(strText.data(), strText.size(), wxBase64DecodeMode_Strict, &nErrPos);
    if (buf.GetDataLen() == 0 && !strText.empty())
        return std::nullopt;  // not base64
    const auto* p = static_cast<const std::uint8_t*>(buf.GetData());
    return std::vector<std::uint8_t>(p, p + buf.GetDataLen());
}

bool CFileProfileStore::WriteInt(std::string_view strSection, std::string_view strKey, int nValue)
{
    return m_pImpl->config.Write(KeyPath(strSection, strKey), static_cast<long>(nValue));
}

bool CFileProfileStore::WriteString(std::string_view strSection, std::string_view strKey, std::string_view strValue)
{
    return m_pImpl->config.Write(KeyPath(strSection, strKey), wxString::FromUTF8(strValue.data(), strValue.size()));
}

bool CFileProfileStore::WriteBinary(std::string_view strSection, std::string_view strKey,
                                    std::span<const std::uint8_t> data)
{
    wxMemoryBuffer buf;
    buf.AppendData(data.data(), data.size());
    return m_pImpl->config.Write(KeyPath(strSection, strKey), buf);
}

bool CFileProfileStore::Flush()
{
    return m_pImpl->config.Flush();
}

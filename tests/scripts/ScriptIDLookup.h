#pragma once

#include <string>

#include "scripts/ScriptCmd.h"

// The image an identifier of a script's table names, or nothing: what the
// tests read back after a command has bound an identifier.
inline CQuenMarkDocData* DocOfID(CScriptIDRecLst& table, const std::string& strID)
{
    CScriptIDRec* pRec = table.FindByID(strID);
    return pRec != nullptr ? pRec->m_pDoc : nullptr;
}

#pragma once

#include "app/FileCommands.h"
#include "scripts/ScriptProcessor.h"

#include <functional>
#include <memory>

// Turns the steps of a directory or group open into a program-built
// script processor's sequence: one "Open" command per file (the quoted
// path, then any copied numbers), with its identifier among the declared
// ones; a document bound as it is gets its identifier record directly.
// True when the processor got anything to run; the caller hands it to the
// running script, or lets the script continue when it stays empty.
// (Header only: the application, which links the script library, uses it.)
inline bool AppendOpenSteps(CScriptProcessor& proc, const tOpenSteps& steps,
                            const std::function<CQuenMarkDocData*(IFileCmdDoc*)>& docOf)
{
    bool bAny = false;
    for (const tOpenStep& step : steps.steps) {
        if (step.pBound) {
            if (CQuenMarkDocData* pDoc = docOf ? docOf(step.pBound) : nullptr) {
                proc.m_IDRecs.Append(step.strId, pDoc);
                proc.m_DeclaredIDs.push_back(step.strId);
                bAny = true;
            }
            continue;
        }
        auto pCmd = std::make_unique<CScriptCmd>("Open", step.strId, "", "");
        pCmd->m_bGenerated = true;
        pCmd->m_OperandTexts.push_back(step.strOperand);
        pCmd->m_OperandTexts.insert(pCmd->m_OperandTexts.end(), step.extraOperands.begin(), step.extraOperands.end());
        pCmd->m_Parms = step.parms;
        proc.AppendCommand(std::move(pCmd));
        proc.m_DeclaredIDs.push_back(step.strId);
        bAny = true;
    }
    return bAny;
}

/*
 * Runs one bulk worker to its end and turns what it posts into plain values that a test can
 * compare. The fake host keeps its answers in maps and lists which the test fills first, and
 * leaves the script side to an inner script host. RunBulk builds the operation's parameters, calls
 * the worker with that host through the runner, and unpacks the posted sequence into command
 * texts.
 */
#pragma once

#include "control/OpnRunner.h"
#include "tests/support/MsgRecorders.h"
#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "scripts/ScriptProcessor.h"
#include "scripts/bulk/BulkHost.h"
#include "scripts/bulk/BulkWorkers.h"
#include "tests/scripts/ScriptTestSupport.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// The application for the bulk workers: the script tests' fake host with
// group rectangles, calibrations done before, grouped paths and the answer
// to questions.
class CFakeBulkHost : public IBulkHost {
public:
    struct CScriptHostWithAnswer : CFakeScriptHost {
        int m_nAnswer = MbIdYes;
        int MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override
        {
            // The base records the box and its return value is dropped. Only a Yes/No box gets the
            // test's answer; other boxes are answered with MbIdOk.
            CFakeScriptHost::MessageBox(strText, strCaption, nFlags);
            return (nFlags & MbButtonsMask) == MbYesNo ? m_nAnswer : MbIdOk;
        }
    };

    CScriptHostWithAnswer m_Script;
    CScriptProcessor* m_pRunning = nullptr;
    std::map<const CQuenMarkDocData*, tImageRect> m_Rects;
    std::map<const CQuenMarkDocData*, CQuenMarkDocData*> m_Calibrated;  // source -> result
    std::map<std::string, int> m_PathGroups;
    std::vector<CQuenMarkDocData*> m_Compatible;
    std::vector<std::unique_ptr<CQuenMarkDocData>> m_Docs;

    IScriptHost& ScriptHost() override { return m_Script; }
    CScriptProcessor* RunningProcessor() override { return m_pRunning; }
    // A document without an entry gets a default rectangle, which is stored as well.
    tImageRect GroupRect(CQuenMarkDocData& doc) override { return m_Rects[&doc]; }
    CQuenMarkDocData* FindCalibration(CQuenMarkDocData& source, CQuenMarkDocData&, bool) override
    {
        const auto it = m_Calibrated.find(&source);
        return it == m_Calibrated.end() ? nullptr : it->second;
    }
    int GetGroupOfPath(const std::string& strPath) override
    {
        const auto it = m_PathGroups.find(strPath);
        return it == m_PathGroups.end() ? -1 : it->second;
    }
    std::vector<CQuenMarkDocData*> CompatibleDocuments(CQuenMarkDocData&) override { return m_Compatible; }

    // An open document of the group, with its rectangle in group coordinates.
    CQuenMarkDocData& AddDoc(const std::string& strName, int nGroup, tImageRect rc = {})
    {
        // The empty slot is made first and the script host's AddDoc fills it. When the vector
        // grows it moves the pointers, not the documents, so the addresses used as map keys stay
        // valid.
        m_Docs.emplace_back();
        CQuenMarkDocData& doc = m_Script.AddDoc(m_Docs.back(), strName, nGroup);
        m_Rects[&doc] = rc;
        return doc;
    }
};

// One worker run through the operation runner, as the worker thread runs it,
// with the message it posted.
struct tBulkRun {
    tOpnResult result = OpnFailed;
    std::vector<tWorkerMsg> messages;
    // The posted sequence's commands in canonical form; empty without one.
    std::vector<std::string> commands;
    bool bCancelled = false;
    bool bHasSequence = false;
    std::shared_ptr<CScriptProcessor> pProc;
};

template <class TRequest>
tBulkRun RunBulk(tOpnType type, tOpnResult (*proc)(tOpnThreadParms&, IBulkHost&), IBulkHost& host,
                 std::unique_ptr<TRequest> pRequest, CQuenMarkDocData* pDocument = nullptr, bool bStopFirst = false)
{
    CRecordingMsgSink sink;
    tOpnThreadParms parms;
    parms.m_pTarget = &sink;
    parms.m_nTargetId = 7;
    parms.ResetForStart(false);
    parms.m_Data = COpnData::Own(std::move(pRequest));
    parms.m_pDocument = pDocument;
    // Set after ResetForStart, so that the reset cannot undo it, and before the worker runs, so
    // that its first check finds the stop.
    if (bStopFirst)
        parms.m_OpnTerminateEvent.Set();
    tBulkRun run;
    run.result = RunOpnWorker(parms, type, [&](tOpnThreadParms& p) { return proc(p, host); });
    run.messages = sink.Messages();
    // Only a single message is unpacked. With none or several, the flags stay false and the
    // commands empty; a test that must tell these cases apart looks at the messages.
    if (run.messages.size() == 1) {
        if (const auto* pMsg = std::get_if<tRunCommandsMsg>(&run.messages[0].payload)) {
            run.bCancelled = pMsg->bCancelled;
            run.pProc = pMsg->pCommands;
            run.bHasSequence = pMsg->pCommands != nullptr;
            if (run.pProc)
                for (const auto& pCmd : run.pProc->m_CmdSeq)
                    run.commands.push_back(pCmd->CanonicalForm());
        }
    }
    return run;
}

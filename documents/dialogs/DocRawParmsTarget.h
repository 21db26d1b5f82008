#pragma once

#include "imagefiles/dialogs/RawParmsModel.h"
#include "platform/AppSeam.h"

#include <array>
#include <optional>

class CQuenMarkDocModel;

// A document as the raw-parameters dialog previews on it: pattern and
// multipliers through the document's raw parameters, then the statistics,
// the display cache, the metrics mark, the views and the header's raw cards
// as the dialog asks.
class CDocRawParmsTarget : public IRawParmsTarget {
public:
    explicit CDocRawParmsTarget(CQuenMarkDocModel& doc) : m_doc(doc) {}

    bool SetBayerPattern(int nPattern) override;
    bool SetColorMultipliers(const std::array<double, 3>& mult) override;
    void Refresh(const tRefresh& refresh) override;

private:
    CQuenMarkDocModel& m_doc;
};

// What the dialog starts from for a document: its pattern and multipliers,
// whether it is a FITS document with a Bayer image, the image's own
// multipliers when it has them (a pattern and at least one multiplier
// set), and the settings' pattern and camera multipliers.
struct tDocRawParmsStart {
    int nPattern = 0;
    std::array<double, 3> mult{1.0, 1.0, 1.0};
    bool bFITSBayerDocument = false;
    std::optional<std::array<double, 3>> nativeMult;
    int nDefaultPattern = 0;
    std::array<double, 3> defaultMult{1.5, 1.0, 1.5};
};
tDocRawParmsStart DocRawParmsStart(const CQuenMarkDocModel& doc, const tCoreSettings& settings);

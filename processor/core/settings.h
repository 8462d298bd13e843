#pragma once
// The processing settings as the window's controls hold them, kept in step with the
// controls so a stage reads a plain value in its hot loop. Texts that convert stay texts:
// they are converted when a stage reads them, where the conversion error belongs.
#include <string>

namespace corvana {

struct Settings {
    std::string AsmIn1Edit;          // input path as typed or chosen
    // main window
    bool PNdecoding = false;         // "De-Randomization"
    bool RSolomon = true;            // "Reed-Solomon"
    // MetOp dialog
    std::string VCID_Metop = "9";
    bool APID103 = true;
    bool APID104 = false;
    std::string MPDU_header = "4";
    std::string MaxPkLen = "12966";
    // FY-3 dialog (one radio group)
    bool VCID5 = true;
    bool VCID9 = false;
    bool VCID3 = false;
    // Meteor dialog
    bool Manchester_box = true;
    // Debug dialog
    bool GetVCDU = false;
    bool GetAPID = false;
    bool FY3ASM = false;
    bool Full_CADU = false;
    bool DFiles = true;
};

}  // namespace corvana

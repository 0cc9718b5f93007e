// Page count of a PDF file, read from its page tree without parsing the document.
#pragma once

namespace qv {
class ByteReader;

// Scans the file for dictionaries "<<" … ">>" and takes the first one holding "/Count " and
// "/Type /Pages" but no "/Parent" (the root of the page tree): its count. 0 when there is none or
// the count is not a number.
int CountPdfPages(ByteReader& in);

}  // namespace qv

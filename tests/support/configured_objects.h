// The objects CONFIG.XML and the other documents configure, put back as the
// board builds them, so one test case (or fuzz input) does not see the
// settings another read.
#pragma once

namespace support {

void ResetConfiguredObjects();

}  // namespace support

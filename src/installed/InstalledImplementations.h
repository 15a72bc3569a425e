// The implementations that the installed-implementations key lists, as the two exports that
// list them answer. They read the key alone, never the table.
#ifndef OMRU_INSTALLED_INSTALLED_IMPLEMENTATIONS_H
#define OMRU_INSTALLED_INSTALLED_IMPLEMENTATIONS_H

#include <cstdint>

#include "omruConfMgr.h"

namespace omru::installed {

// The number of subkeys of the key; CM_ERROR_NOT_FOUND when the key cannot be opened.
CmStatus Count(std::uint32_t* installedCount);

// The subkey at `installedIndex`: its name into `keyName`, its default value (else its name)
// into `friendlyName`, the cleared outputs emptied; CM_ERROR_NOT_FOUND when there is none.
CmStatus Entry(std::uint32_t installedIndex, std::int16_t* clearedNumber, char* keyName,
               char* clearedText, char* friendlyName, char* clearedOptionalText);

}  // namespace omru::installed

#endif

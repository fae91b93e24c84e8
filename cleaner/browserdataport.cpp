#include "cleaner/browserdataport.h"

namespace quembry {

void clearHistoryAndCache(BrowserDataPort& data)
{
    (void)data.clearHistory();
    data.clearCache();
}

} // namespace quembry

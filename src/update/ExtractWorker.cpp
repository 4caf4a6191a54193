#include "update/ExtractWorker.h"

namespace kestrel {

engine::Routine ExtractWorker::Extract() { co_return; }

}  // namespace kestrel

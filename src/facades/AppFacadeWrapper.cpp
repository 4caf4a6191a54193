/*
 * Copies the facade link by shared pointer; a source of another type changes nothing.
 */
#include "facades/AppFacadeWrapper.h"

#include "facades/AppFacade.h"

namespace kestrel {

void AppFacadeWrapper::CopyFrom(const engine::Component& source) {
    if (auto* s = dynamic_cast<const AppFacadeWrapper*>(&source)) appFacade = s->appFacade;
}

}  // namespace kestrel

/*
 * Creates and releases the two dispatchers held by the Context. Closing also checks that nobody
 * else still shares the frame dispatcher.
 */
#include "Studio/App/AppDispatchers.h"

#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/Logging.h"
#include "Studio/App/Context.h"

namespace yq::studio {

void InitDispatcher(Context& context) {
    context.frameDispatcher = std::make_shared<Dispatcher>("frame dispatcher", Dispatcher::kFrame);
    context.updateDispatcher = std::make_shared<Dispatcher>("update loading results", Dispatcher::kUpdatePhase);
    // Must run on the thread that will drain the loading results, as the calling thread becomes
    // the bound one.
    context.updateDispatcher->BindToCallingThread();
    YQ_LOG_INFO("main dispatcher initialized");
}

void CloseDispatcher(Context& context) {
    YQ_LOG_INFO("closing main dispatcher");
    // A weak pointer adds no share, so after the reset it expires unless another holder remains.
    const std::weak_ptr<Dispatcher> frame = context.frameDispatcher;
    context.frameDispatcher.reset();
    context.updateDispatcher.reset();
    if (!frame.expired())
        YQ_LOG_ERROR("main dispatcher still referenced");
}

void InitDispatcher() { InitDispatcher(GetContext()); }

void CloseDispatcher() { CloseDispatcher(GetContext()); }

} // namespace yq::studio

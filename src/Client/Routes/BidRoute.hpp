#pragma once
// Routes whose path names a record by its Bid: the segment pattern and the handler maker that
// hands the parsed Bid to the handler.
// Threads: the patterns and makers are immutable once built.
#include "Entity/Types/Bid.hpp"
#include "Http/ApiRouting.hpp"

namespace lumra::client {

// One segment that passes the Bid check, captured as an entity::Bid.
inline http::PathPattern bidSegment() { return http::capture<entity::Bid>(entity::parseBid); }

// The handler calling handle(context, id) with the route's first capture, a Bid.
template <class Handle>
http::HandlerMaker withCapturedBid(Handle handle) {
  return [handle](const http::Captures& captures) {
    const entity::Bid id = captures.at<entity::Bid>(0);
    return http::Handler(
        [handle, id](http::RequestContext& context) { return handle(context, id); });
  };
}

}  // namespace lumra::client

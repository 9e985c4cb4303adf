#pragma once
// Fresh bearer tokens: invitation, password-reset and Slack-authorisation tokens and the auth
// token of a run query job. Each is a well-formed Bid whose 80 bits all come from the secure
// random source given; no other generator may make them, since holding one grants access.
// Tokens are secrets: never log or display one (the token keys' display shows a mask).
// Threads: as the random source allows (SystemRandomSource: any thread).
#include "Crypto/RandomSource.hpp"
#include "Entity/Model/EntityKeys.hpp"
#include "Entity/Types/Bid.hpp"

namespace lumra::entity {

// Throws support::Error when the source has no secure bytes.
Bid newSecretToken(crypto::RandomSource& random);
InviteTokenKey newInviteTokenKey(crypto::RandomSource& random);
ResetTokenKey newResetTokenKey(crypto::RandomSource& random);
SlackAuthTokenKey newSlackAuthTokenKey(crypto::RandomSource& random);

}  // namespace lumra::entity

/*
 * Each call moves its arguments into a job on the worker pool, does the slow libsodium work there,
 * wipes the job's password and posts the callback to the event loop. That last post carries just
 * the callback and its result, so it can run after the hasher is gone. The jobs themselves use the
 * hasher through this.
 */
#include "PasswordHasher.h"

#include "platform/Sodium.h"

#include <boost/asio/post.hpp>

namespace korvid::service
{
namespace
{
std::optional<std::string> hashNow (const std::string& password)
{
    ensureSodium();
    char out[crypto_pwhash_STRBYTES] {};

    if (crypto_pwhash_str (out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                           crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return std::nullopt;

    return std::string (out);
}
}

PasswordHasher::PasswordHasher (boost::asio::io_context& l) : loop (l) {}

PasswordHasher::~PasswordHasher()
{
    // Waits for queued and running jobs, which still need the loop reference.
    workers.join();
}

void PasswordHasher::hash (std::string password, std::function<void (std::optional<std::string>)> done)
{
    boost::asio::post (workers,
                       [this, password = std::move (password), done = std::move (done)]() mutable
                       {
                           auto result = hashNow (password);
                           sodium_memzero (password.data(), password.size());
                           boost::asio::post (loop, [done = std::move (done), result = std::move (result)]
                                              { done (result); });
                       });
}

void PasswordHasher::verify (std::optional<std::string> stored, std::string password, std::function<void (bool)> done)
{
    boost::asio::post (
        workers,
        [this, stored = std::move (stored), password = std::move (password), done = std::move (done)]() mutable
        {
            // Made once, by the first verification, whether or not a stored form was given. A
            // match against it still yields false, because has_value() is tested too.
            static const auto dummy = hashNow ("not a password anyone has").value_or (std::string {});
            const auto& against = stored ? *stored : dummy;
            const bool match =
                crypto_pwhash_str_verify (against.c_str(), password.data(), password.size()) == 0 && stored.has_value();
            sodium_memzero (password.data(), password.size());
            boost::asio::post (loop, [done = std::move (done), match] { done (match); });
        });
}
}

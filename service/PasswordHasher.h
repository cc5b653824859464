#pragma once
// Password hashing (Argon2id) on worker threads: it takes tens of milliseconds by design, which
// must not hold up the event loop that serves everyone else. Results come back on the loop.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <optional>
#include <string>

namespace korvid::service
{
class PasswordHasher
{
public:
    explicit PasswordHasher (boost::asio::io_context& loop);
    ~PasswordHasher();

    /** The stored form of a new password; nothing when hashing failed. */
    void hash (std::string password, std::function<void (std::optional<std::string>)> done);

    /** Whether the password matches the stored form. An absent form is checked against a dummy
        one, so that an unknown address takes as long as a wrong password. */
    void verify (std::optional<std::string> stored, std::string password, std::function<void (bool)> done);

private:
    boost::asio::io_context& loop;
    boost::asio::thread_pool workers { 2 };
};
}

/*
 * Sorts the error of a failed read or write: when the client is gone the session just closes its
 * socket, while other errors can still be answered.
 */
#include "Connection.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

namespace korvid::service
{
bool clientWentAway (const boost::system::error_code& ec) noexcept
{
    namespace asio = boost::asio;
    namespace http = boost::beast::http;

    // A success code matches none of these, so callers test for it separately.
    return ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof
           || ec == boost::beast::error::timeout || ec == asio::error::operation_aborted
           || ec == asio::error::connection_reset || ec == asio::error::broken_pipe
           || ec == asio::error::not_connected || ec == asio::ssl::error::stream_truncated;
}
}

#include "service/SignInCallback.h"

#include <gtest/gtest.h>

#include <vector>

using namespace korvid::service;

TEST (SignInCallback, AllowsOnlyTheLoopbackListenerPorts)
{
    for (const auto* good : { "http://127.0.0.1:49710/cb", "http://127.0.0.1:49725/cb", "http://127.0.0.1:49717/cb?s=x",
                              "http://127.0.0.1:49710", "http://127.0.0.1:49710?s=1" })
        EXPECT_TRUE (isAllowedCallback (good)) << good;

    for (const auto* bad : { "http://127.0.0.1:49709/cb",
                             "http://127.0.0.1:49726/cb",
                             "http://127.0.0.1:80/cb",
                             "http://127.0.0.1:049710/cb",
                             "https://127.0.0.1:49710/cb",
                             "http://localhost:49710/cb",
                             "http://127.0.0.2:49710/cb",
                             "http://[::1]:49710/cb",
                             "http://127.0.0.1.evil.test:49710/cb",
                             "http://127.0.0.1:49710@evil.test/cb",
                             "http://127.0.0.1:49710.evil.test/cb",
                             "http://127.0.0.1:49710\\@evil.test",
                             "http://127.0.0.1:49710/cb#frag",
                             "http://127.0.0.1:49710/c b",
                             "http://127.0.0.1:49710/cb\r\nSet-Cookie: x",
                             "javascript:alert(1)//http://127.0.0.1:49710/cb",
                             "//127.0.0.1:49710/cb",
                             "",
                             "http://127.0.0.1:4971/cb",
                             "HTTP://127.0.0.1:49710/cb",
                             "http://127.0.0.1:49710/\xc3\xa9" })
        EXPECT_FALSE (isAllowedCallback (bad)) << bad;
}

TEST (SignInCallback, AddsTheTokenAndKeepsTheCallbacksOwnQuery)
{
    EXPECT_EQ (callbackWithToken ("http://127.0.0.1:49710/cb", "T0k-_").value_or ("?"),
               "http://127.0.0.1:49710/cb?token=T0k-_");
    EXPECT_EQ (callbackWithToken ("http://127.0.0.1:49710/cb?state=a%2Bb", "t").value_or ("?"),
               "http://127.0.0.1:49710/cb?state=a%2Bb&token=t");
    EXPECT_EQ (callbackWithToken ("http://127.0.0.1:49710/cb?", "t").value_or ("?"),
               "http://127.0.0.1:49710/cb?token=t");
    EXPECT_EQ (callbackWithToken ("http://127.0.0.1:49710/cb", "a+b/c").value_or ("?"),
               "http://127.0.0.1:49710/cb?token=a%2Bb%2Fc");
    EXPECT_FALSE (callbackWithToken ("http://evil.test/cb", "t").has_value());
}

TEST (SignInCallback, ReplacesATokenTheCallbackAlreadyHas)
{
    const std::vector<std::pair<const char*, const char*>> cases {
        { "/cb?token=planted", "/cb?token=t" },
        { "/cb?state=1&token=planted&x=2", "/cb?state=1&token=t&x=2" },
        { "/cb?token=a&token=b&state=1", "/cb?token=t&state=1" },
        { "/cb?%74oken=planted", "/cb?token=t" },
        { "/cb?token&state=1", "/cb?token=t&state=1" },
        { "/cb?tokens=1&my_token=2&token_=3", "/cb?tokens=1&my_token=2&token_=3&token=t" },
        { "/cb?a&&b", "/cb?a&&b&token=t" },
        { "/cb?a&", "/cb?a&token=t" },
    };

    for (const auto& [callback, expected] : cases)
        EXPECT_EQ (callbackWithToken (std::string ("http://127.0.0.1:49710") + callback, "t").value_or ("?"),
                   std::string ("http://127.0.0.1:49710") + expected)
            << callback;
}

#include "httpclient.h"
#include "redfishclient.h"
#include "talrixrc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int parse(const std::string &answer, redfish::Response &response)
{
    return talrix::ParseHttpResponse(reinterpret_cast<const uint8_t *>(answer.data()), answer.size(), response);
}

std::string body(const redfish::Response &response)
{
    return std::string(response.body.Text(), response.body.Length());
}

TEST(HttpAnswer, StatusLines)
{
    struct Case {
        const char *line;
        int result, status;
        const char *text;
    } cases[] = {
        {"HTTP/1.1 404 Not Found \r\n", 0, 404, "Not Found"},
        {"HTTP/1.0 200 OK\r\n", 0, 200, "OK"},
        {"HTTP/1.1 204\r\n", 0, 204, ""},
        {"HTTP/1.1 999 Top\r\n", 0, 999, "Top"},
        {"HTTP/2 200 OK\r\n", -3, 0, ""},
        {"HTTP/1.1 099 Low\r\n", -3, 99, ""},
        {"HTTP/1.1 1000 High\r\n", -3, 1000, ""},
        {"HTTP/1.1\r\n", -3, 0, ""},
        {"HTTP/1.1 OK\r\n", -3, 0, ""},
        {"http/1.1 200 OK\r\n", -3, 0, ""},
        {"HTTP/1.1 200 OK", -13, 200, ""}, // cut off before its line end
        {"", -13, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        redfish::Response response;
        EXPECT_EQ(parse(std::string(c.line) + (c.result ? "" : "\r\n"), response), c.result);
        EXPECT_EQ(response.status, c.status);
        EXPECT_STREQ(response.statusText.Text(), c.text);
    }
}

TEST(HttpAnswer, HeaderLines)
{
    const std::string status = "HTTP/1.1 200 OK\r\n";
    redfish::Response response;
    ASSERT_EQ(parse(status + "Name:  value \r\nX-Two: a:b\r\nname: again\r\n\r\n", response), 0);
    EXPECT_EQ(response.headers.Count(), 3u);
    EXPECT_STREQ(response.headers.GetValue("NAME").Text(), "value");
    EXPECT_STREQ(response.headers.GetValue("X-Two").Text(), "a:b");

    // A line and its CR LF may take 4,095 characters, no more.
    std::string name = "X-Long: ";
    for (size_t length : {size_t(4095), size_t(4096)}) {
        SCOPED_TRACE(length);
        std::string line = name + std::string(length - name.size() - 2, 'v') + "\r\n";
        EXPECT_EQ(parse(status + line + "\r\n", response), length == 4095 ? 0 : -3);
        if (length == 4095) {
            EXPECT_EQ(response.headers.GetValue("X-Long").Length(), 4095u - name.size() - 2);
        }
    }

    struct Case {
        const char *headers;
        int result;
    } bad[] = {
        {"NoColon\r\n\r\n", -3},
        {": no name\r\n\r\n", -3},
        {"Cut: off", -13},
        {"Cut: off\r\n", -13},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.headers);
        EXPECT_EQ(parse(status + c.headers, response), c.result);
    }
}

TEST(HttpAnswer, Bodies)
{
    const std::string head = "HTTP/1.1 200 OK\r\n";
    const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char *name;
        std::string answer;
        int result;
        const char *body;
    } cases[] = {
        {"one chunk", chunked + "5\r\nhello\r\n0\r\n\r\n", 0, "hello"},
        {"odd sizes and an extension", chunked + "1\r\na\r\nB;x=y\r\nbcdefghijkl\r\n3\r\nmno\r\n0\r\n\r\n", 0,
         "abcdefghijklmno"},
        {"no final chunk", chunked + "5\r\nhello\r\n", -13, "hello"},
        {"chunk cut short", chunked + "9\r\nhello", -13, "hello"},
        {"chunk longer than its size", chunked + "3\r\nhello\r\n0\r\n\r\n", -3, "hel"},
        {"size not hexadecimal", chunked + "zz\r\nhello\r\n0\r\n\r\n", -3, ""},
        {"size with junk", chunked + "5x\r\nhello\r\n0\r\n\r\n", -3, ""},
        {"size overflows", chunked + "10000000000000000\r\nhello\r\n", -3, ""},
        {"size beyond a text", chunked + "80000000\r\nhello\r\n", -3, ""},
        {"a trailer", chunked + "0\r\nX-T: 1\r\n\r\n", -3, ""},
        {"Chunked is not chunked", head + "Transfer-Encoding: Chunked\r\nContent-Length: 3\r\n\r\n3\r\n", 0,
         "3\r\n"},
        {"by length", head + "Content-Length: 5\r\n\r\nhello", 0, "hello"},
        {"no length", head + "\r\n", 0, ""},
        {"shorter than announced", head + "Content-Length: 9\r\n\r\nhello", -13, "hello"},
        {"longer than announced", head + "Content-Length: 2\r\n\r\nhello", -3, "he"},
        {"length not decimal", head + "Content-Length: 5a\r\n\r\nhello", -3, ""},
        {"negative length", head + "Content-Length: -1\r\n\r\nhello", -3, ""},
        {"length overflows", head + "Content-Length: 99999999999999999999999\r\n\r\n", -3, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        redfish::Response response;
        EXPECT_EQ(parse(c.answer, response), c.result);
        EXPECT_EQ(body(response), c.body);
    }
}

} // namespace

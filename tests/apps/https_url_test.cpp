// The https address check: WHATWG parsing, https only, the standard's serialisation.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "apps/https_url.h"
#include "support/environment.h"

namespace mirovane::apps {
namespace {

struct Case {
    std::string input;
    std::optional<std::string> href;  // nothing: refused
};

const std::vector<Case>& cases() {
    // Built once, on first call. The row with an embedded NUL uses the length constructor, because
    // a plain literal would stop at the NUL and lose that byte.
    static const std::vector<Case> table = {
        {"HTTPS://Example.COM", "https://example.com/"},
        {"https://example.com:443/a/./b/../c", "https://example.com/a/c"},
        {"https://a.com/a b?q=\"x\"'#f g`", "https://a.com/a%20b?q=%22x%22%27#f%20g%60"},
        {"https://a.com/ü?ü#ü", "https://a.com/%C3%BC?%C3%BC#%C3%BC"},
        {"https://a.com/%2e%2E/x", "https://a.com/x"},
        {"https://a.com/..", "https://a.com/"},
        {"https://a.com/b/.", "https://a.com/b/"},
        {"https://[0:0::1]:0443/", "https://[::1]/"},
        {"https://[::ffff:1.2.3.4]/", "https://[::ffff:102:304]/"},
        {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
        {" https://a.com/\t", "https://a.com/"},
        {"https://a.c\tom/", "https://a.com/"},
        {std::string("https://a.com/\0", 15), "https://a.com/"},
        {"https://0x7f.1/", "https://127.0.0.1/"},
        {"https://999999999/", "https://59.154.201.255/"},
        {"https://bücher.de/", "https://xn--bcher-kva.de/"},
        {"https://faß.de", "https://xn--fa-hia.de/"},
        {"https://ex%61mple.com/", "https://example.com/"},
        {"https:example.com", "https://example.com/"},
        {"https:\\\\a.com\\x\\y", "https://a.com/x/y"},
        {"https://u:p@a.com:8443/", "https://u:p@a.com:8443/"},
        {"https://a@b@c.com/", "https://a%40b@c.com/"},
        {"https://@a.com/", "https://a.com/"},
        {"https://a.com:/", "https://a.com/"},
        {"https://a.com./", "https://a.com./"},
        {"https://x/?a=é&b=\u2028", "https://x/?a=%C3%A9&b=%E2%80%A8"},
        {"https://x/a{b}|c", "https://x/a%7Bb%7D|c"},
        // The current standard also encodes "^" in paths.
        {"https://x/a^b", "https://x/a%5Eb"},
        {"https://", std::nullopt},
        {"https://a b.com/", std::nullopt},
        {"https://1.2.3.256/", std::nullopt},
        {"https://1.2.3.4.5/", std::nullopt},
        {"https://a.com:65536/", std::nullopt},
        {"https://a.com:8x/", std::nullopt},
        {"https://u@/", std::nullopt},
        {"https://:443/", std::nullopt},
        {"https://xn--a.com/", std::nullopt},
        {"https://a%2Fb.com/", std::nullopt},
        {"https://[::1/", std::nullopt},
        {"https://[1::2::3]/", std::nullopt},
        {"http://example.com/", std::nullopt},
        {"HTTP://example.com/", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"httpsx://a.com/", std::nullopt},
        {"//a.com/", std::nullopt},
        {"", std::nullopt},
    };
    return table;
}

TEST(ParseHttpsUrl, AcceptsOnlyHttpsAndSerialisesAsTheStandardDoes) {
    // Whole optionals are compared, so a refusal must give an empty optional and an acceptance
    // must match the expected href byte for byte. The input is streamed so that a failure names
    // its row.
    for (const auto& c : cases()) EXPECT_EQ(parse_https_url(c.input), c.href) << c.input;
}

TEST(ParseHttpsUrl, RefusesMoreThanTwoThousandBytesEvenWhenValid) {
    const std::string base = "https://example.com/";
    // The base is 20 bytes, so 1980 'a's make exactly 2000 bytes, the longest input still
    // accepted. It is already in serialised form, so the href equals the input.
    const std::string exact = base + std::string(2000 - base.size(), 'a');
    EXPECT_EQ(parse_https_url(exact), exact);
    // One more byte, 2001 in all, is refused even though the address itself is valid.
    EXPECT_EQ(parse_https_url(exact + "a"), std::nullopt);
}

// Every case but "^" in paths (where Node still follows the older standard) against the
// parser browsers use, when Node is installed.
TEST(ParseHttpsUrl, AgreesWithNode) {
    if (std::system("node --version >/dev/null 2>&1") != 0) SKIP_OR_FAIL_ON_CI("no node");
    const std::string dir = ::testing::TempDir();
    const std::string in = dir + "/urls-in.json", out = dir + "/urls-out.json";
    nlohmann::json inputs = nlohmann::json::array();
    for (const auto& c : cases())
        if (c.input.find('^') == std::string::npos) inputs.push_back(c.input);
    // The temporary stream is flushed and closed at the end of this statement, before node reads
    // the file.
    std::ofstream(in) << inputs.dump();
    // The script applies the same acceptance rule as the test: an href only for an https address
    // with a non-empty host, and null when the URL constructor throws. It uses single quotes only,
    // because it is passed inside double quotes on the shell line.
    const std::string script =
        "const fs=require('fs');const r=JSON.parse(fs.readFileSync(process.argv[1])).map(u=>{"
        "try{const x=new URL(u);return x.protocol==='https:'&&x.host!==''?x.href:null}catch(e){return null}});"
        "fs.writeFileSync(process.argv[2],JSON.stringify(r));";
    // With node -e, the arguments after the script appear as process.argv[1] and process.argv[2],
    // here the input and output paths.
    ASSERT_EQ(std::system(("node -e \"" + script + "\" " + in + " " + out).c_str()), 0);
    nlohmann::json results = nlohmann::json::parse(std::ifstream(out));
    // Results are paired with inputs by position, so the two counts must agree before indexing.
    ASSERT_EQ(results.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto ours = parse_https_url(inputs[i].get<std::string>());
        // A JSON null from the script means node refused the address, which compares as an empty
        // optional.
        const auto node = results[i].is_null() ? std::nullopt : std::optional<std::string>(results[i].get<std::string>());
        EXPECT_EQ(ours, node) << inputs[i];
    }
}

}  // namespace
}  // namespace mirovane::apps

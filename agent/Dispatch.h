#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The parameters of one request: name to value, raw bytes as they arrived.
using TRequestParams = std::unordered_map<std::string, std::string>;

// A body of more pairs gives no parameters: a page sends a handful, and
// each pair costs a map entry far larger than its bytes.
inline constexpr size_t kMostRequestParams = 1024;

// Reads the body where it lies; the map holds the only copy of its bytes.
TRequestParams ParseRequestParams(std::string_view body);

// A missing parameter reads as the empty text.
const std::string& Param(const TRequestParams& params, const std::string& name);

// A number parameter, read as the C library's atoi reads text; values out
// of the 32-bit range are held at its ends.
int32_t NumberParam(const TRequestParams& params, const std::string& name);

enum class TParameterKind { Text, Number };

// A parameter an endpoint takes: its name in the body and how it is read.
struct TParameter {
    std::string_view name;
    TParameterKind kind = TParameterKind::Text;
};

// The parameters of one request as its endpoint's handler sees them: only
// those its row declares, each read as declared. Reading any other name is
// a fault of the table and throws std::logic_error.
class TEndpointArguments {
public:
    TEndpointArguments(const TRequestParams& params, const std::vector<TParameter>& declared);

    const std::string& Text(std::string_view name) const;
    int32_t Number(std::string_view name) const;
    // The declared parameters not read so far.
    std::vector<std::string_view> Unread() const;

private:
    void MarkRead(std::string_view name, TParameterKind kind) const;

    const TRequestParams& params_;
    const std::vector<TParameter>& declared_;
    mutable std::vector<bool> read_;
};

// One row of the endpoint table: the path, the parameters the endpoint
// takes (in the order of its reference) and a function that calls the
// handler with them.
struct TEndpoint {
    std::string_view path;
    std::vector<TParameter> parameters;
    void (*invoke)(const TEndpointArguments& arguments, std::string& reply);
};

const std::vector<TEndpoint>& EndpointTable();

inline constexpr int kStatusOk = 200;
inline constexpr int kStatusBadRequest = 400;
inline constexpr int kStatusNotFound = 404;
// No handler ran, or its work was given up, because the agent is stopping:
// nothing is sent, and the connection is closed.
inline constexpr int kStatusNoAnswer = 0;

// Steps of one dispatch that do not touch the protocol object: runs the
// handler that matches the path under AgentStateLock and gives the status.
// An exception anywhere in it answers 404 with no body; once the stop
// notice has come, no handler runs, and one that runs is given up
// (kStatusNoAnswer).
int RunEndpoint(const std::vector<TEndpoint>& table, const std::string& path,
                const TRequestParams& params, std::string& reply);
// The same, with the parameters parsed from the body first.
int RunEndpoint(const std::vector<TEndpoint>& table, const std::string& path,
                std::string_view bodyBytes, std::string& reply);

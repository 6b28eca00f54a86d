-- wrk script of the benchmarks: sends METHOD with the bytes of BODY_FILE
-- (a form) and counts every answer that is not a 200 whose body equals the
-- bytes of EXPECTED_FILE. At the end it prints one line for the harness:
-- "RESULT requests=N duration_us=N p50_us=N p99_us=N connect=N read=N
-- write=N status=N timeout=N bad=N".
--   wrk ... -s check.lua URL -- EXPECTED_FILE METHOD BODY_FILE

local threads = {}

local function slurp(path)
  local file = assert(io.open(path, "rb"))
  local bytes = file:read("*a")
  file:close()
  return bytes
end

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  expected = slurp(args[1])
  wrk.method = args[2]
  local body = slurp(args[3])
  if body ~= "" then
    wrk.body = body
    wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
  end
  bad = 0
end

function response(status, headers, body)
  if status ~= 200 or body ~= expected then
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local wrong = 0
  for _, thread in ipairs(threads) do
    wrong = wrong + thread:get("bad")
  end
  local e = summary.errors
  io.write(string.format(
    "RESULT requests=%d duration_us=%d p50_us=%d p99_us=%d connect=%d read=%d write=%d " ..
    "status=%d timeout=%d bad=%d\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99),
    e.connect, e.read, e.write, e.status, e.timeout, wrong))
end

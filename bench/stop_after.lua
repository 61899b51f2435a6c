-- wrk script: each thread stops after its share of a fixed number of
-- requests, so that a run sends a known count (about; wrk may have a few
-- more in flight when a thread stops). Set the total with the environment
-- variable BENCH_REQUESTS and the thread count with BENCH_THREADS.
local total = tonumber(os.getenv("BENCH_REQUESTS") or "10000")
local threads = tonumber(os.getenv("BENCH_THREADS") or "1")
local share = math.ceil(total / threads)
local done = 0

function response(status, headers, body)
  done = done + 1
  if done >= share then
    wrk.thread:stop()
  end
end

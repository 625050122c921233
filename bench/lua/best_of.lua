-- best_of(runs, work): the least processor time (os.clock) of runs calls of work,
-- and what the last call returned. Loaded by each workload from its own folder.
return function(runs, work)
  local best, result = math.huge, nil
  for _ = 1, runs do
    local start = os.clock()
    result = work()
    local elapsed = os.clock() - start
    if elapsed < best then best = elapsed end
  end
  return best, result
end

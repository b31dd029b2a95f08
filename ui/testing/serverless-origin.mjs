// Stands in for src/cloud/serverless_origin.js in the node tests: the same origin, and a way
// to point the serverless transport at a fake. The importers see the change through the live
// binding.
export let serverlessOrigin = 'https://api.runpod.ai'

export function setServerlessOrigin(origin) {
  serverlessOrigin = origin
}

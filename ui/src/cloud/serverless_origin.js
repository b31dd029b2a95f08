// RunPod's serverless job API. No endpoint id and no key are built in: they come only from
// the configuration. The UI's node tests load testing/serverless-origin.mjs in its place
// (testing/register.mjs), which can point it at a fake on loopback.
export const serverlessOrigin = 'https://api.runpod.ai'

// A module resolve hook (node:module register): the shipped modules tests replace, each with
// its stand-in under testing/.
const kSubstitutes = new Map([
  [new URL('../src/cloud/serverless_origin.js', import.meta.url).href, new URL('./serverless-origin.mjs', import.meta.url).href],
])

export async function resolve(specifier, context, nextResolve) {
  const resolved = await nextResolve(specifier, context)
  const substitute = kSubstitutes.get(resolved.url)
  return substitute ? { ...resolved, url: substitute } : resolved
}

// What a failure shows: an error's message (cloud and webview failures), a text as it is
// (shell rejections), anything else as its JSON text, or as String() where it has none.
export function failureText(failure) {
  if (failure instanceof Error) return failure.message
  if (typeof failure === 'string') return failure
  return JSON.stringify(failure) ?? String(failure)
}

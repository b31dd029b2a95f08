// Placeholder until the page is built.
export default function ProcessingPage() {
  return null
}

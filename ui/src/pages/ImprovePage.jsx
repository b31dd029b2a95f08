// Placeholder until the page is built.
export default function ImprovePage() {
  return null
}

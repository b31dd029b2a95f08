// Placeholder until the page is built.
export default function DonePage() {
  return null
}

// Placeholder until the page is built.
export default function BuildingPage() {
  return null
}
